// Checks that stop unpack and pack from losing a user's work: a folder that does not belong to
// the archive, a list that would drop entries, entry files that hold edits. The window calls
// the Find functions to ask the user; unpack and pack refuse through the Refuse/Check ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/observer.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// A refusal that the caller may override (the command line's --force, a question in the
// window). Everything is as it was when it is raised.
class GuardRefusal : public Error {
 public:
  using Error::Error;
};

// Entry file names are made and read in bin_archive.h (EntryFileName, ParseEntryFileName).

// Line k of the list (in offset order, 1-based) names an entry file whose index or extension
// is not that of the name unpack gives entry k.
struct ListMismatch {
  size_t line = 0;
  std::string listed;  // the line's name
  std::string entry;   // the name of entry k
};

// The first line, in the list's offset order (pack's pairing), that names an entry file of
// another index or extension than the entry it is paired with. Lines beyond the entries and
// names of another form are not judged.
std::optional<ListMismatch> FindListMismatch(const std::vector<FileInfo>& lines,
                                             const std::vector<BinEntry>& entries);
std::string ListMismatchMessage(const ListMismatch& mismatch);

// The lines (1-based, offset order) whose names are not of the entry-file form.
std::vector<size_t> FindForeignNames(const std::vector<FileInfo>& lines);

// What a list of `line_count` lines drops from an archive of these entries; empty when the
// list covers every entry.
std::string DroppedEntriesMessage(size_t line_count, const std::vector<BinEntry>& entries);

// Pack's guards over the sorted list: raises GuardRefusal for a mismatching line or a list
// that covers fewer entries than the archive has, unless `force`; warns through the observer
// of names that are not entry file names.
void CheckPackGuards(const std::vector<FileInfo>& lines, const std::vector<BinEntry>& entries,
                     bool force, ArchiveObserver& observer);

// Raises Error, before anything is written, when one of `names` in `folder` is the archive
// itself (the archive's own name, another hard link to it, the folder reached through a link):
// "Cannot VERB ARCHIVE into FOLDER: PATH is the archive itself and would be overwritten; VERB
// into another folder". A symbolic link of such a name is replaced, not written through, and
// so is not the archive.
void RefuseOverwritingTheArchive(const std::filesystem::path& archive,
                                 const std::filesystem::path& folder,
                                 const std::vector<std::string>& names, const std::string& verb);

// The entry files in `folder` that unpack would replace and that hold something else than
// unpack would write there (edits), in scan order. Only regular files (a link counts as its
// target) are read; the file list plays no part. Compared a chunk at a time, on `jobs` threads
// when the archive is a FileStream (read by position only), else on one.
std::vector<std::string> FindEditedEntryFiles(Stream& archive, const std::vector<BinEntry>& entries,
                                              const std::filesystem::path& folder, int jobs = 1);
// The same for the entries at the 0-based indexes `chosen` of the table only.
std::vector<std::string> FindEditedEntryFiles(Stream& archive, const std::vector<BinEntry>& entries,
                                              const std::vector<size_t>& chosen,
                                              const std::filesystem::path& folder, int jobs = 1);
// "FOLDER holds N entry files with edits, which unpacking would replace: a, b, c" naming the
// first ten; `doing` names the command's work ("unpacking", "extracting").
std::string EditedFilesMessage(const std::filesystem::path& folder,
                               const std::vector<std::string>& names,
                               const std::string& doing = "unpacking");
// Raises GuardRefusal when FindEditedEntryFiles finds any.
void RefuseEditedEntryFiles(Stream& archive, const std::vector<BinEntry>& entries,
                            const std::filesystem::path& folder, int jobs = 1);
void RefuseEditedEntryFiles(Stream& archive, const std::vector<BinEntry>& entries,
                            const std::vector<size_t>& chosen, const std::filesystem::path& folder,
                            const std::string& doing = "unpacking");

}  // namespace binrepack
