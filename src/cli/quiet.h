// -q, --quiet: one meaning for every command that has it.
#pragma once

#include <memory>

#include <CLI/CLI.hpp>

namespace binrepack::cli {

// Adds -q,--quiet to `command`: with it the command prints nothing but errors and warnings (no
// names, no progress, no summary). Returns the option, e.g. to make it exclude -v.
inline CLI::Option* AddQuietFlag(CLI::App& command, bool& quiet) {
  return command.add_flag(
      "-q,--quiet", quiet,
      "Print nothing but errors and warnings (no names, no progress, no summary)");
}

// The same flag for a command whose standard output is all names, reports and summaries: the
// returned flag is for a QuietOutput at the top of its callback.
inline std::shared_ptr<bool> AddQuietOutputFlag(CLI::App& command) {
  auto quiet = std::make_shared<bool>(false);
  AddQuietFlag(command, *quiet);
  return quiet;
}

// While it lives, when `quiet`, standard output goes nowhere (whether written through std::cout
// or stdio) and no progress line is drawn; errors and warnings still reach standard error.
class QuietOutput {
 public:
  explicit QuietOutput(bool quiet);
  ~QuietOutput();
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  bool quiet_;
  int saved_stdout_ = -1;  // a copy of standard output's descriptor, or -1
};

}  // namespace binrepack::cli
