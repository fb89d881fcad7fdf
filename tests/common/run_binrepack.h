// Runs the built binrepack program (its path is in BINREPACK_EXE) as a user runs it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "common/temp_dir.h"

namespace binrepack::testing {

// Whether the program (built as these tests are) runs under AddressSanitizer, which reserves
// terabytes of address space: a limit on it (ulimit -v) stops such a program at once.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

struct RunResult {
  int status;  // exit status, -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Quotes one argument for the shell.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string ReadFileText(const std::filesystem::path& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the program with standard input from /dev/null and standard output and error going to
// files in `dir` (so neither is a terminal). `shell_prefix`, when not empty, is shell text run
// before the program in the same shell ("ulimit -v 300000;" for a memory limit).
inline RunResult RunBinrepackUnder(const std::string& shell_prefix, const TempDir& dir,
                                   const std::vector<std::string>& args) {
  const char* exe = std::getenv("BINREPACK_EXE");
  EXPECT_NE(exe, nullptr) << "BINREPACK_EXE is not set";
  std::string command = shell_prefix.empty() ? "" : shell_prefix + " ";
  command += ShellQuote(exe ? exe : "binrepack");
  for (const auto& arg : args) {
    command += ' ';
    command += ShellQuote(arg);
  }
  const auto out = dir / "stdout.txt";
  const auto err = dir / "stderr.txt";
  command += " </dev/null >";
  command += ShellQuote(out.string());
  command += " 2>";
  command += ShellQuote(err.string());
  const int raw = std::system(command.c_str());
  RunResult run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

inline RunResult RunBinrepack(const TempDir& dir, const std::vector<std::string>& args) {
  return RunBinrepackUnder("", dir, args);
}

}  // namespace binrepack::testing
