// What unpack, pack and verify tell their caller while they run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/error.h"

namespace binrepack {

// Raised by unpack and pack when the observer asked them to stop between entries; what was
// finished before stays in place.
class RunCancelled : public Error {
 public:
  RunCancelled() : Error("Cancelled") {}
};

// A failure while one entry was handled: "<name> (entry <number>): <cause>". The cause keeps
// the underlying message whole (an inflate error, "Stream read error", the system's reason).
class EntryError : public Error {
 public:
  EntryError(int number, const std::string& name, const std::string& cause);
  int number() const { return number_; }
  const std::string& cause() const { return cause_; }

 private:
  int number_;
  std::string cause_;
};

class ArchiveObserver {
 public:
  virtual ~ArchiveObserver() = default;
  // Once everything is checked and before the first entry: the bytes each entry's work
  // reads (the entry's data for unpack and verify, the listed file for pack), in order.
  virtual void Planned(const std::vector<uint64_t>& entry_bytes) { (void)entry_bytes; }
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
