// -q, --quiet: one meaning for every command that has it.
#pragma once

#include <CLI/CLI.hpp>

namespace binrepack::cli {

// Adds -q,--quiet to `command`: with it the command prints nothing but errors and warnings (no
// names, no progress, no summary). Returns the option, e.g. to make it exclude -v.
inline CLI::Option* AddQuietFlag(CLI::App& command, bool& quiet) {
  return command.add_flag(
      "-q,--quiet", quiet,
      "Print nothing but errors and warnings (no names, no progress, no summary)");
}

}  // namespace binrepack::cli
