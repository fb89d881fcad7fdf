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

// With `silent`, no progress line is drawn until it is called again without (a quiet command).
void SilenceProgress(bool silent);
// Whether a progress line is wanted: standard error is a terminal, and the command is not quiet.
bool ProgressWanted();

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled = ProgressWanted()) : enabled_(enabled && ProgressWanted()) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }

  // Draws "<done>/<count> entries  <bytes_done> of <bytes_total>  <percent>%  <rate>/s
  // <time> left  <label>" over the last line; the rate and the time left appear once the run
  // has gone on for a moment. Redrawn at most ten times a second, and always for the last.
  void Update(int done, int count, uint64_t bytes_done, uint64_t bytes_total,
              const std::string& label);
  // Draws "<done>/<count> <label>  <percent>%  <time> left" over the last line ("3/40
  // files"), at most ten times a second.
  void UpdateCount(size_t done, size_t count, const std::string& label);
  // Erases the line, so that other output can be printed; the next Update draws it again.
  void Clear();

 private:
  // Whether a line may be drawn now: the last one, or 100 ms after the one before.
  bool Due(bool last);
  // "  35%", and "  12.3 MiB/s  0:42 left" with `rate` once enough time has passed.
  std::string Pace(uint64_t done, uint64_t total, bool rate);
  void Draw(const std::string& line);

  bool enabled_;
  bool shown_ = false;
  int64_t started_ms_ = -1;  // the first call's time
  int64_t drawn_ms_ = -1;    // the last line's time
};

// Prints "binrepack: warning: MESSAGE" on standard error, clearing the progress line first.
void PrintWarning(ProgressLine& progress, const std::string& message);

}  // namespace binrepack::cli
