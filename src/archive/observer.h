// What unpack, pack and verify tell their caller while they run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/error.h"

namespace binrepack {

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

// An entry finished, with the run's progress in bytes: the bytes the finished entries' work
// read (their data for unpack, verify and status, the listed files for pack) of the whole run's.
struct EntryDone {
  const std::string& name;  // the entry's file name (pack: the listed name)
  int number;               // 1-based, in order
  int count;                // entries in the run
  uint64_t bytes_done;
  uint64_t bytes_total;
};

// A file pack is about to put into the archive, once everything is checked.
struct PlannedFile {
  std::filesystem::path path;  // the file that is read
  std::string name;            // its name on the list line
  int line = 0;                // the line in the list as written (1-based)
  bool compressed = false;     // it goes into a compressed entry
  uint64_t length = 0;         // its length when it was checked
};

class ArchiveObserver {
 public:
  virtual ~ArchiveObserver() = default;
  // Once everything is checked and before the first entry: the bytes each entry's work
  // reads (the entry's data for unpack and verify, the listed file for pack), in order.
  virtual void Planned(const std::vector<uint64_t>& entry_bytes) { (void)entry_bytes; }
  // Pack only, before Planned and before the first entry is written: the files in entry order.
  virtual void PackPlanned(const std::vector<PlannedFile>& files) { (void)files; }
  // An entry is finished, in entry order whatever the number of threads. The default passes
  // the name, number and count on to EntryCompleted.
  virtual void EntryFinished(const EntryDone& done) {
    EntryCompleted(done.name, done.number, done.count);
  }
  // An entry is finished: its file name, its number (1-based) and the count of entries.
  virtual void EntryCompleted(const std::string& name, int number, int count) {
    (void)name;
    (void)number;
    (void)count;
  }
  // Asked between entries, always on the thread that called the run; returning true ends the
  // run safely there (RunCancelled).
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
