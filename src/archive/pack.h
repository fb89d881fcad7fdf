// Pack: rewrites a BIN archive from the entry files and the file list of its unpacked folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "archive/bin_archive.h"
#include "archive/observer.h"

namespace binrepack {

// Scans `archive` for the kind and Info of every entry, reads the folder's "_filelist.txt" in
// offset order, and writes a new archive: the bytes before the first listed offset, then each
// listed file as an entry with the kind and Info of the entry at the same place in the scan,
// aligned to 4 bytes, compressed kinds deflated again, and 8 zero bytes at the end.
//
// The archive is never left damaged. Everything that can be checked is checked before any
// byte is written: the archive is a regular file of at most `max_entries` entries, the list
// parses and has at least one line (reading stops once it has more lines than the archive has
// entries), every name stays inside the folder, every listed file is a regular file inside the
// folder (a symbolic link only to such a file) and opens, the first offset lies within the
// archive. Errors name the list's line as it stands in the file. The new
// archive goes to a temporary file beside the archive (SafeReplace: unnamed where the system
// allows), is flushed to the disk and renamed over the archive in one step, keeping its
// permissions. On any failure, or when the observer asks to stop between entries
// (RunCancelled), the temporary file is removed and the archive is as it was. A failure on an
// entry raises EntryError naming it, with the system's reason for a failed write; a listed file
// that shrinks while it is read is named.
//
// A raw file whose length is not a multiple of 4 is recorded with its length rounded up to
// the next multiple of 4 and followed by zero bytes up to it, the same way compressed data
// is, so every entry starts on a multiple of 4 and the archive scans back entry by entry.
void Pack(const std::filesystem::path& archive, const std::filesystem::path& folder,
          ArchiveObserver& observer, size_t max_entries = kDefaultMaxEntries);

// What the edit loop adds to a pack.
struct PackOptions {
  // Packs a list that does not match the archive (a line naming another entry's file) or that
  // covers fewer entries than the archive has; without it both are refused (GuardRefusal)
  // before anything is written.
  bool force = false;
  // An entry whose file holds exactly the entry's present content keeps its stored bytes
  // (copied, not compressed again).
  bool keep_unchanged = false;
  // Keeps the archive as it was as ARCHIVE.orig when no such file exists yet; a failed pack
  // removes the ARCHIVE.orig it made.
  bool keep_original = false;
  // The most entries the archive may have (TooManyEntriesError beyond).
  size_t max_entries = kDefaultMaxEntries;
  // The compressor's preset for the entries deflated again ('0', '2', 'f', 'n', 's', 'x', as
  // DeflateHelper::SetPKZipOption takes them); 0 packs with the default settings.
  char preset = 0;
  // Threads that read and deflate the listed files (0: one per core); the archive is the same
  // bytes whatever the number.
  int jobs = 0;
  // Each compressed entry, once deflated, is decoded again and compared with its file before
  // the new archive takes the old one's place; a difference raises UndecodedEntryError and the
  // archive stays as it was. Only the benchmark that measures what the check costs turns it off.
  bool check_compressed = true;
  // For the tests of that check: called with a compressed entry's deflate data (entry index,
  // data, size) before the check, to change it as a faulty compressor would.
  std::function<void(size_t, uint8_t*, size_t)> tamper_for_test = nullptr;
};

struct PackResult {
  std::optional<std::filesystem::path> original_kept;  // the ARCHIVE.orig made by this pack
  int unchanged_kept = 0;  // compressed entries whose stored bytes were copied
  int raw_padded = 0;      // raw entries whose files were padded to a multiple of 4 bytes
};

// Pack with the options above; the three-argument Pack is Pack with the default options.
PackResult Pack(const std::filesystem::path& archive, const std::filesystem::path& folder,
                ArchiveObserver& observer, const PackOptions& options);

}  // namespace binrepack
