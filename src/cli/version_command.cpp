#include <iostream>

#include "cli/command.h"

namespace binrepack::cli {
namespace {

const CommandRegistrar kVersion(900, [](CLI::App& app) {
  auto* command = app.add_subcommand("version", "Print the program's version");
  command->callback([] { std::cout << "binrepack 0.1.0\n"; });
});

}  // namespace
}  // namespace binrepack::cli
