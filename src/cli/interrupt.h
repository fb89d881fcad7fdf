// Stopping a long run cleanly: the first Ctrl-C (SIGINT), SIGTERM, SIGHUP or SIGPIPE (a
// closed output pipe) asks the run to stop between entries, so that it cleans up; a second
// SIGINT, SIGTERM or SIGHUP ends the program at once (what it writes is never left damaged).
#pragma once

namespace binrepack::cli {

// Catches the signals while it lives. A signal that was ignored when the program started (in
// the background, under nohup) stays ignored.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Whether a stop was asked for since the guard was made.
  static bool Interrupted();
};

}  // namespace binrepack::cli
