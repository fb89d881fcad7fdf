/*
 * Registers a subcommand that prints the program name and its version constant to standard output,
 * and takes no arguments.
 */
#include <iostream>

#include "cli/command.h"
#include "io/version.h"

namespace binrepack::cli {
namespace {

const CommandRegistrar kVersionCommand(900, [](CLI::App& app) {
  auto* command = app.add_subcommand("version", "Print the program's version");
  command->callback([] { std::cout << "binrepack " << binrepack::kVersion << "\n"; });
});

}  // namespace
}  // namespace binrepack::cli
