// Unpack: every entry of a BIN archive into a file of its own, and the file list.
#pragma once

#include <filesystem>

#include "archive/observer.h"

namespace binrepack {

// Writes each entry of `archive` into `folder` as a file named by its entry (compressed
// entries inflated) and "_filelist.txt" with one line per entry, in scan order. Creates the
// folder's last level if it is missing; replaces existing entry files and the file list and
// leaves other files alone. Reports each finished entry to the observer, and stops with
// RunCancelled when StopRequested() returns true before an entry.
//
// Errors end the run where they happen, with everything closed: FileOpenError for the
// archive, FileCreateError for the file list or an entry file, StreamReadError for an
// entry whose data runs past the end of the archive, the codec's InflateError for a corrupt
// compressed entry, StreamWriteError for a failed write. The entry files and the list lines
// of the entries finished before the failure stay.
void Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
            ArchiveObserver& observer);

struct UnpackOptions {
  // Replaces entry files that hold edits. Without it, unpack first compares every entry file
  // that already exists with what it would write, and when any differs it writes nothing and
  // raises GuardRefusal naming them. The three-argument Unpack is Unpack without it.
  bool force = false;
};

void Unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
            ArchiveObserver& observer, const UnpackOptions& options);

}  // namespace binrepack
