// Each command of the binrepack program registers itself here from its own source file.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace binrepack::cli {

using CommandSetup = std::function<void(CLI::App& app)>;

// Registers a command; `order` sets its place in the help listing.
struct CommandRegistrar {
  CommandRegistrar(int order, CommandSetup setup);
};

// Exit status of a command whose work succeeded.
constexpr int kExitOk = 0;
// Exit status of a failed command.
constexpr int kExitFailure = 1;
// Exit status of a usage error.
constexpr int kExitUsage = 2;

// Set by a command's callback; main returns it.
void SetExitStatus(int status);

}  // namespace binrepack::cli
