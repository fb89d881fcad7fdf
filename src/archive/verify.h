// Verify: checks that every entry of a BIN archive is whole and every compressed one decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/observer.h"

namespace binrepack {

// One entry that is not sound.
struct VerifyProblem {
  int number = 0;       // 1-based, in scan order
  std::string name;     // the entry's file name, e.g. 00003.tim
  uint32_t offset = 0;  // header position in the archive
  std::string message;  // what is wrong
};

struct VerifyReport {
  int entry_count = 0;
  int compressed_count = 0;
  std::vector<VerifyProblem> problems;  // in scan order

  bool Sound() const { return problems.empty(); }
};

// Scans the archive and checks each entry: its data must lie inside the file, and the data of a
// compressed entry must decode as raw deflate data (decoded in test-only mode: nothing is
// written). Every entry is checked even after a problem. The observer hears of each entry
// checked; asked to stop between entries, verify raises RunCancelled. An archive that cannot be
// opened or read raises the stream's error; one that is not a regular file, or has more than
// `max_entries` entries, is refused (FileOpenError, TooManyEntriesError). Memory stays bounded
// whatever the entries' sizes.
VerifyReport Verify(const std::filesystem::path& archive, ArchiveObserver& observer,
                    size_t max_entries = kDefaultMaxEntries);

struct VerifyOptions {
  // The most entries the archive may have (TooManyEntriesError beyond).
  size_t max_entries = kDefaultMaxEntries;
  // Threads that decode entries (0: one per core); the report is the same whatever the number.
  int jobs = 0;
};

// Verify with the options above; the three-argument Verify uses every core.
VerifyReport Verify(const std::filesystem::path& archive, ArchiveObserver& observer,
                    const VerifyOptions& options);

}  // namespace binrepack
