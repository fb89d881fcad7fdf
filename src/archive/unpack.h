// Unpack: every entry of a BIN archive into a file of its own, and the file list.
#pragma once

#include <cstddef>
#include <filesystem>

#include "archive/bin_archive.h"
#include "archive/observer.h"

namespace binrepack {

// Writes each entry of `archive` into `folder` as a file named by its entry (compressed
// entries inflated) and "_filelist.txt" with one line per entry, in scan order. Creates the
// folder's last level if it is missing; replaces existing entry files and the file list and
// leaves other files alone. Reports each finished entry to the observer before its list line
// is written, and stops with RunCancelled when StopRequested() returns true before an entry.
//
// Before anything is written it refuses an archive that is not a regular file, one of more
// than `max_entries` entries (TooManyEntriesError), and a folder where an entry file or the
// list would be the archive itself. Nothing is ever written through a symbolic link: a link
// named like an entry file or the list is replaced by the file, and the entry files go on into
// the folder itself when it is moved and a link put in its place during the run. Each entry
// file is written
// under a temporary name (none at all where the system allows) and takes its name only once
// whole, so a failing entry leaves no partial file and an earlier file of its name untouched.
// Memory stays bounded whatever the entries' sizes: data is copied and inflated in pieces.
//
// Errors end the run where they happen, with everything closed: FileOpenError for the
// archive, Error naming the folder and the reason when it cannot be created, FileCreateError
// for the file list, EntryError naming the entry for anything that fails on one (the data
// running past the end of the archive, a corrupt compressed entry, a failed write with the
// system's reason). The entry files and the list lines of the entries finished before the
// failure stay.
void Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
            ArchiveObserver& observer, size_t max_entries = kDefaultMaxEntries);

struct UnpackOptions {
  // Replaces entry files that hold edits. Without it, unpack first compares every entry file
  // that already exists with what it would write, and when any differs it writes nothing and
  // raises GuardRefusal naming them. The three-argument Unpack is Unpack without it.
  bool force = false;
  // The most entries the archive may have (TooManyEntriesError beyond).
  size_t max_entries = kDefaultMaxEntries;
  // Threads that inflate and write entries (0: one per core). Up to the machine's cores, fewer
  // may run where more would only wait: one core is left to the thread that names the files,
  // and tiny entries get about one thread per KiB of the average entry. The files, the list
  // and what the observer hears are the same whatever the number.
  int jobs = 0;
};

void Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
            ArchiveObserver& observer, const UnpackOptions& options);

}  // namespace binrepack
