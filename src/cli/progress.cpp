/*
 * Draws a progress line on standard error, overwriting it in place, and formats the sizes and
 * times it shows. Update and UpdateCount first ask Due whether enough time has passed, then build
 * the text with Pace and hand it to Draw. Due also records the start time that Pace measures from,
 * so it has to run first. A file-wide flag set by SilenceProgress is read when a ProgressLine is
 * constructed, so silencing has no effect on a line that already exists.
 */
#include "cli/progress.h"

#include <chrono>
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

namespace {
bool progress_silenced = false;
}  // namespace

void SilenceProgress(bool silent) { progress_silenced = silent; }

bool ProgressWanted() { return !progress_silenced && StderrIsTerminal(); }

// The unit changes at powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB" and 1610612736
// gives "1.50 GiB".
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

namespace {

// The steady clock does not jump when the system time is set, so differences between two calls are
// never negative.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "0:42", "12:05", "1:02:03".
std::string FormatDuration(int64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    // For 3723 seconds: 3723 / 3600 is 1, 3723 / 60 % 60 is 2 and 3723 % 60 is 3, giving
    // "1:02:03".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

// How long a run goes before its rate means something.
constexpr int64_t kSettleMs = 500;
// The least time between two lines.
constexpr int64_t kRedrawMs = 100;

}  // namespace

// A true result also counts as a drawing, so call it only when a line will follow. The first call
// passes at once because drawn_ms_ is still -1, and `last` skips the wait so that the final state
// is shown.
bool ProgressLine::Due(bool last) {
  const int64_t now = NowMs();
  if (started_ms_ < 0) started_ms_ = now;
  if (!last && drawn_ms_ >= 0 && now - drawn_ms_ < kRedrawMs) return false;
  drawn_ms_ = now;
  return true;
}

std::string ProgressLine::Pace(uint64_t done, uint64_t total, bool rate) {
  std::string text;
  if (total > 0) {
    // The fraction is cut off, not rounded: 999 of 1000 shows 99%, so 100% appears only when the
    // work is complete.
    text += "  " + std::to_string(static_cast<int>(done * 100.0 / total)) + "%";
  }
  const int64_t elapsed = NowMs() - started_ms_;
  // Returning here for done == 0 also keeps the division by per_second below from dividing by
  // zero.
  if (elapsed < kSettleMs || done == 0) return text;
  const double per_second = done * 1000.0 / static_cast<double>(elapsed);
  if (rate) text += "  " + FormatBytes(static_cast<uint64_t>(per_second)) + "/s";
  // The values are unsigned, so the subtraction needs total above done. With 10 of 40 done after
  // 4000 ms the rate is 2.5 per second, and the remaining 30 take 12 seconds: "0:12 left".
  if (total > done) {
    text +=
        "  " + FormatDuration(static_cast<int64_t>((total - done) / per_second + 0.5)) + " left";
  }
  return text;
}

void ProgressLine::Draw(const std::string& line) {
  // The carriage return goes back to the first column and the escape sequence erases to the end of
  // the line, so a shorter text leaves nothing of a longer one behind.
  std::fputs(("\r\x1b[K" + line).c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Update(int done, int count, uint64_t bytes_done, uint64_t bytes_total,
                          const std::string& label) {
  if (!enabled_ || !Due(done >= count)) return;
  std::string line = std::to_string(done) + "/" + std::to_string(count) +
                     (count == 1 ? " entry  " : " entries  ") + FormatBytes(bytes_done) + " of " +
                     FormatBytes(bytes_total) + Pace(bytes_done, bytes_total, true);
  if (!label.empty()) line += "  " + label;
  Draw(line);
}

void ProgressLine::UpdateCount(size_t done, size_t count, const std::string& label) {
  if (!enabled_ || !Due(done >= count)) return;
  Draw(std::to_string(done) + "/" + std::to_string(count) + " " + label + Pace(done, count, false));
}

void ProgressLine::Clear() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void PrintWarning(ProgressLine& progress, const std::string& message) {
  // Without this the message would be appended to the progress line on the terminal.
  progress.Clear();
  std::cerr << "binrepack: warning: " << message << '\n' << std::flush;
}

}  // namespace binrepack::cli
