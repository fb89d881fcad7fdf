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
  // The signal that asked for the stop: SIGINT, SIGTERM or SIGHUP (the program then ends with
  // 128 plus its number, as shells expect: 130, 143, 129), or 0 for none or a closed pipe.
  static int StopSignal();
};

}  // namespace binrepack::cli
