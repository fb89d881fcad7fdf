// Status: which entry files of an unpacked folder differ from the archive's entries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/guards.h"
#include "archive/observer.h"

namespace binrepack {

enum class EntryState {
  kUnchanged,  // the listed file holds the entry's content
  kChanged,    // the listed file holds something else
  kMissing,    // the listed file does not exist
  kLeftOut,    // no line of the list is paired with the entry: pack would drop it
  kDamaged,    // the entry's data does not decode (or runs past the archive's end), and the
               // listed file differs from whatever could be read of it
  kRefused,    // pack refuses the listed file: not a regular file, or a link leading outside
};

// "unchanged", "changed", "missing", "left out", "damaged", "refused by pack".
const char* EntryStateName(EntryState state);

struct EntryStatus {
  int number = 0;          // 1-based, in scan order
  std::string entry_name;  // the entry's own file name, e.g. 00003.tim
  std::string file_name;   // the name on the list line paired with it (empty when left out)
  EntryState state = EntryState::kUnchanged;
  // Why pack refuses the file (kRefused), or why the entry is damaged (kDamaged), to follow its
  // name.
  std::string reason;
};

struct StatusReport {
  std::vector<EntryStatus> entries;  // one per archive entry, in scan order
  int unchanged = 0;
  int changed = 0;
  int missing = 0;
  int left_out = 0;
  int damaged = 0;
  int refused = 0;
  // Pack's view of the list: a line that does not match its entry, names of another form.
  std::optional<ListMismatch> mismatch;
  std::vector<size_t> foreign_lines;

  // Nothing would change if the folder were packed.
  bool Clean() const {
    return changed == 0 && missing == 0 && left_out == 0 && damaged == 0 && refused == 0;
  }

  // The counts in one line, as the status command prints it: "4 entries: 2 unchanged,
  // 1 changed, 1 missing, 0 left out of the file list", then ", 1 refused by pack" and
  // ", 1 damaged" when there are any.
  std::string Summary() const;
  // What a pack would change, as the windows show it: "1 changed, 0 missing", then
  // ", 2 left out", ", 1 damaged" and ", 1 refused by pack" when there are any.
  std::string ChangesSummary() const;
};

// Reads the folder's file list and pairs its lines, in offset order, with the archive's
// entries as pack does (the same checks on the list: names inside the folder, not more lines
// than entries), then compares each listed file with its entry's content a chunk at a time;
// a compressed entry that differs is decoded to its end, to tell a damaged entry apart. A file
// pack would refuse (CheckListedName) is reported as such and never opened.
// The observer hears of each entry compared and may stop the run (RunCancelled).
StatusReport ArchiveStatus(const std::filesystem::path& archive,
                           const std::filesystem::path& folder, ArchiveObserver& observer);

struct StatusOptions {
  // The most entries the archive may have (TooManyEntriesError beyond).
  size_t max_entries = kDefaultMaxEntries;
  // Threads that compare entries (0: one per core); the report is the same whatever the number.
  int jobs = 0;
};

// ArchiveStatus with the options above; the three-argument form uses every core.
StatusReport ArchiveStatus(const std::filesystem::path& archive,
                           const std::filesystem::path& folder, ArchiveObserver& observer,
                           const StatusOptions& options);

// The list lines in offset order, checked as pack checks them before it writes: the list
// parses, every name is a file inside the folder, there are no more lines than entries.
std::vector<FileInfo> ReadPairedList(const std::filesystem::path& folder, size_t entry_count);

}  // namespace binrepack
