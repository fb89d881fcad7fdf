#include "cli/interrupt.h"

#include <csignal>

namespace binrepack::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t stop_signal = 0;
#ifndef _WIN32
volatile std::sig_atomic_t pipe_closed = 0;
#endif

#ifdef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
#endif
constexpr int kCount = sizeof kSignals / sizeof kSignals[0];

using Handler = void (*)(int);
Handler previous[kCount] = {};

extern "C" void OnStopSignal(int signal) {
  interrupted = 1;
#ifndef _WIN32
  // Once the output pipe is closed every write would signal again: later writes just fail.
  if (signal == SIGPIPE) {
    pipe_closed = 1;
    std::signal(SIGPIPE, SIG_IGN);
    return;
  }
#endif
  if (stop_signal == 0) stop_signal = signal;
  // A second one of the others ends the program at once.
  std::signal(signal, SIG_DFL);
}

}  // namespace

InterruptGuard::InterruptGuard() {
  interrupted = 0;
  stop_signal = 0;
  for (int i = 0; i < kCount; ++i) {
    previous[i] = std::signal(kSignals[i], OnStopSignal);
    if (previous[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
  }
}

InterruptGuard::~InterruptGuard() {
  for (int i = 0; i < kCount; ++i) {
#ifndef _WIN32
    // Output still buffered for the closed pipe must not end the program as it exits.
    if (kSignals[i] == SIGPIPE && pipe_closed) continue;
#endif
    std::signal(kSignals[i], previous[i] == SIG_ERR ? SIG_DFL : previous[i]);
  }
}

bool InterruptGuard::Interrupted() { return interrupted != 0; }

int InterruptGuard::StopSignal() { return stop_signal; }

}  // namespace binrepack::cli
