/*
 * Mutes standard output for as long as a QuietOutput lives, by pointing its descriptor at the null
 * device, which catches both std::cout and stdio. The constructor keeps a duplicate of the
 * descriptor and the destructor moves it back. The wrappers hide the different names of the
 * descriptor calls on Windows.
 */
#include "cli/quiet.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/progress.h"

namespace binrepack::cli {

namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
int DuplicateDescriptor(int fd) { return _dup(fd); }
int MoveDescriptor(int from, int to) { return _dup2(from, to); }
int CloseDescriptor(int fd) { return _close(fd); }
int DescriptorOf(std::FILE* file) { return _fileno(file); }
#else
constexpr const char* kNullDevice = "/dev/null";
int DuplicateDescriptor(int fd) { return dup(fd); }
int MoveDescriptor(int from, int to) { return dup2(from, to); }
int CloseDescriptor(int fd) { return close(fd); }
int DescriptorOf(std::FILE* file) { return fileno(file); }
#endif

void FlushStandardOutput() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

QuietOutput::QuietOutput(bool quiet) : quiet_(quiet) {
  if (!quiet_) return;
  SilenceProgress(true);
  // Text buffered before muting must leave now, or it would end up in the null device.
  FlushStandardOutput();
  std::FILE* null_device = std::fopen(kNullDevice, "w");
  if (null_device == nullptr) {
    // No null device: the text still goes nowhere through std::cout, only stdio's reaches it.
    std::cout.setstate(std::ios::badbit);
    return;
  }
  saved_stdout_ = DuplicateDescriptor(DescriptorOf(stdout));
  // If the redirection fails, std::cout at least is stopped through its error state.
  if (saved_stdout_ < 0 || MoveDescriptor(DescriptorOf(null_device), DescriptorOf(stdout)) < 0) {
    std::cout.setstate(std::ios::badbit);
  }
  std::fclose(null_device);
}

QuietOutput::~QuietOutput() {
  if (!quiet_) return;  // the stream's state is the command's own
  SilenceProgress(false);
  // What was buffered while muted has to drain into the null device before the descriptor is
  // restored, or it would appear after all.
  FlushStandardOutput();
  std::cout.clear();
  if (saved_stdout_ >= 0) {
    MoveDescriptor(saved_stdout_, DescriptorOf(stdout));
    CloseDescriptor(saved_stdout_);
  }
}

}  // namespace binrepack::cli
