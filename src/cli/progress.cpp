#include "cli/progress.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define BR_ISATTY _isatty
#define BR_STDERR 2
#else
#include <unistd.h>
#define BR_ISATTY ::isatty
#define BR_STDERR STDERR_FILENO
#endif

namespace binrepack::cli {

bool StderrIsTerminal() { return BR_ISATTY(BR_STDERR) != 0; }

std::string FormatBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%u B", static_cast<unsigned>(bytes));
  } else if (bytes < (uint64_t(1) << 20)) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else if (bytes < (uint64_t(1) << 30)) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
  } else {
    std::snprintf(text, sizeof text, "%.2f GiB", bytes / 1073741824.0);
  }
  return text;
}

void ProgressLine::Update(int done, int count, uint64_t bytes_done, uint64_t bytes_total,
                          const std::string& label) {
  if (!enabled_) return;
  std::string line = "\r\x1b[K" + std::to_string(done) + "/" + std::to_string(count) +
                     (count == 1 ? " entry  " : " entries  ") + FormatBytes(bytes_done) + " of " +
                     FormatBytes(bytes_total);
  if (!label.empty()) line += "  " + label;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::UpdateCount(size_t done, size_t count, const std::string& label) {
  if (!enabled_) return;
  const std::string line =
      "\r\x1b[K" + std::to_string(done) + "/" + std::to_string(count) + " " + label;
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void PrintWarning(ProgressLine& progress, const std::string& message) {
  progress.Clear();
  std::cerr << "binrepack: warning: " << message << '\n' << std::flush;
}

}  // namespace binrepack::cli
