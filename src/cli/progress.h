// A progress line on standard error for long runs, redrawn in place. It shows only when
// standard error is a terminal; otherwise every call does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace binrepack::cli {

// Whether standard error is a terminal.
bool StderrIsTerminal();

// "512 B", "3.4 KiB", "98.2 MiB", "1.50 GiB".
std::string FormatBytes(uint64_t bytes);

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled = StderrIsTerminal()) : enabled_(enabled) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }

  // Draws "<done>/<count> entries  <bytes_done> of <bytes_total>  <label>" over the last line.
  void Update(int done, int count, uint64_t bytes_done, uint64_t bytes_total,
              const std::string& label);
  // Draws "<done>/<count> <label>" over the last line ("3/40 files").
  void UpdateCount(size_t done, size_t count, const std::string& label);
  // Erases the line, so that other output can be printed; the next Update draws it again.
  void Clear();

 private:
  bool enabled_;
  bool shown_ = false;
};

// Prints "binrepack: warning: MESSAGE" on standard error, clearing the progress line first.
void PrintWarning(ProgressLine& progress, const std::string& message);

}  // namespace binrepack::cli
