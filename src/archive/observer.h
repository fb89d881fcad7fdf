// What unpack and pack tell their caller while they run.
#pragma once

#include <string>

#include "io/error.h"

namespace binrepack {

// Raised by unpack and pack when the observer asked them to stop between entries; what was
// finished before stays in place.
class RunCancelled : public Error {
 public:
  RunCancelled() : Error("Cancelled") {}
};

class ArchiveObserver {
 public:
  virtual ~ArchiveObserver() = default;
  // An entry is finished: its file name, its number (1-based) and the count of entries.
  virtual void EntryCompleted(const std::string& name, int number, int count) = 0;
  // Asked between entries; returning true ends the run safely there (RunCancelled).
  virtual bool StopRequested() { return false; }
  // Something the user should know that does not stop the run (a list line naming a file that
  // is not an entry file, for example).
  virtual void Warning(const std::string& /*message*/) {}
};

// Observer that ignores everything.
class NullObserver final : public ArchiveObserver {
 public:
  void EntryCompleted(const std::string&, int, int) override {}
};

}  // namespace binrepack
