/*
 * Compares a file list or a folder with the table of an archive and turns what it finds into
 * refusals, warnings or message text. The list checks pair line k with entry k, so the lines must
 * already be in offset order. The folder checks rebuild the name of each entry from its table
 * index plus one, and look at the file of that name. The Find functions only report, while the
 * Check and Refuse functions put their results into messages and throw.
 */
#include "archive/guards.h"

#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "archive/entry_content.h"
#include "io/ordered_work.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Warnings about names of another form, one per line up to this many, then a count.
constexpr size_t kMaxNameWarnings = 10;
// Edited files named in a refusal.
constexpr size_t kMaxNamedFiles = 10;
// Descriptors the edit check leaves for everything but the entry files it reads.
constexpr size_t kReservedDescriptors = 10;

// The words may be whole phrases, so that a verb agrees with the count too: 1 gives "1 more line
// names", 2 gives "2 more lines name".
std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::optional<ListMismatch> FindListMismatch(const std::vector<FileInfo>& lines,
                                             const std::vector<BinEntry>& entries) {
  const size_t count = std::min(lines.size(), entries.size());
  for (size_t k = 0; k < count; ++k) {
    const auto parts = ParseEntryFileName(lines[k].name);
    if (!parts) continue;
    const BinEntry& entry = entries[k];
    // Indexes in names are 1-based: at k = 2 the name must carry index 3 and the extension of the
    // third entry. A line removed from the middle shifts the later ones up, so the first shifted
    // line already fails here.
    if (parts->index != k + 1 || parts->extension != EntryExtension(entry.kind, entry.info)) {
      return ListMismatch{k + 1, lines[k].name, entry.Name(static_cast<int32_t>(k + 1))};
    }
  }
  return std::nullopt;
}

std::string ListMismatchMessage(const ListMismatch& mismatch) {
  return "Line " + std::to_string(mismatch.line) + " of the file list (in offset order) names \"" +
         mismatch.listed + "\" but entry " + std::to_string(mismatch.line) + " of the archive is " +
         mismatch.entry +
         ": the folder was not unpacked from this archive, or a line of its list is missing";
}

std::vector<size_t> FindForeignNames(const std::vector<FileInfo>& lines) {
  std::vector<size_t> foreign;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (!ParseEntryFileName(lines[k].name)) foreign.push_back(k + 1);
  }
  return foreign;
}

std::string DroppedEntriesMessage(size_t line_count, const std::vector<BinEntry>& entries) {
  // This return also keeps entries[line_count] below in range. With 8 lines and 10 entries, 2 are
  // dropped and the first is entries[8], named with number 9.
  if (line_count >= entries.size()) return {};
  const size_t dropped = entries.size() - line_count;
  return "The file list has " + Plural(line_count, "line", "lines") + " but the archive has " +
         Plural(entries.size(), "entry", "entries") + ": packing would drop " +
         Plural(dropped, "entry", "entries") + ", the first " +
         entries[line_count].Name(static_cast<int32_t>(line_count + 1));
}

void CheckPackGuards(const std::vector<FileInfo>& lines, const std::vector<BinEntry>& entries,
                     bool force, ArchiveObserver& observer) {
  // With force both refusals are skipped, but the warnings below are still given.
  if (!force) {
    if (const auto mismatch = FindListMismatch(lines, entries)) {
      throw GuardRefusal(ListMismatchMessage(*mismatch));
    }
    // Catches what the pairing cannot see: when lines are missing from the end of the list, the
    // remaining ones still match their entries.
    const std::string dropped = DroppedEntriesMessage(lines.size(), entries);
    if (!dropped.empty()) throw GuardRefusal(dropped);
  }
  const std::vector<size_t> foreign = FindForeignNames(lines);
  for (size_t i = 0; i < foreign.size() && i < kMaxNameWarnings; ++i) {
    const size_t k = foreign[i];
    std::string text = "line " + std::to_string(k) + " of the file list names \"" +
                       lines[k - 1].name + "\", not an entry file name";
    // The list may have more lines than the archive has entries, and such a line has no entry to
    // name.
    if (k <= entries.size())
      text += ": it is packed as entry " + entries[k - 1].Name(static_cast<int32_t>(k));
    observer.Warning(text);
  }
  // With 12 such names, ten have been reported one by one and this line counts the other 2.
  if (foreign.size() > kMaxNameWarnings) {
    observer.Warning(
        Plural(foreign.size() - kMaxNameWarnings, "more line names", "more lines name") +
        " a file that is not an entry file name");
  }
}

std::vector<std::string> FindEditedEntryFiles(Stream& archive, const std::vector<BinEntry>& entries,
                                              const fs::path& folder, int jobs) {
  std::vector<size_t> all(entries.size());
  // The identity list 0, 1, 2 and so on makes the other overload compare the whole table, in table
  // order.
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return FindEditedEntryFiles(archive, entries, all, folder, jobs);
}

std::vector<std::string> FindEditedEntryFiles(Stream& archive, const std::vector<BinEntry>& entries,
                                              const std::vector<size_t>& chosen,
                                              const fs::path& folder, int jobs) {
  std::vector<std::string> edited;
  std::error_code error;
  // A folder that is not there holds no edits, so a first unpack passes without reading the
  // archive.
  if (!fs::is_directory(folder, error)) return edited;
  // Another stream keeps one position for every reader.
  if (dynamic_cast<FileStream*>(&archive) == nullptr) jobs = 1;
  // Each thread has one entry file open at a time: no more threads than the descriptors the
  // process may still open (ulimit -n), with some left for the rest, or a file could not be
  // opened and would count as edited.
  jobs = JobsWithinDescriptors(jobs, kReservedDescriptors);
  // One char for each chosen entry, not vector<bool>: that packs several flags into a byte, and
  // threads setting neighbouring flags would race. Here each call writes its own element and needs
  // no lock.
  std::vector<char> differs(chosen.size(), 0);
  RunEach(chosen.size(), jobs, [&](size_t m) {
    const size_t i = chosen[m];
    const BinEntry& entry = entries[i];
    const fs::path path = folder / entry.Name(static_cast<int32_t>(i + 1));
    // Only a regular file holds work; anything else is never opened (a FIFO would block).
    std::error_code ignored;
    // A name with no file leaves its flag at 0: unpacking creates that file and replaces nothing.
    if (!fs::is_regular_file(fs::status(path, ignored))) return;
    bool same = false;
    try {
      same = EntryContentEquals(archive, entry, path);
    } catch (const FileOpenError&) {
      // A file that cannot be read cannot be shown to hold nothing of value.
    }
    if (!same) differs[m] = 1;
  });
  // The names are gathered after the threads' work, so their order follows `chosen` and not which
  // comparison ended first.
  for (size_t m = 0; m < chosen.size(); ++m) {
    if (differs[m]) edited.push_back(entries[chosen[m]].Name(static_cast<int32_t>(chosen[m] + 1)));
  }
  return edited;
}

void RefuseOverwritingTheArchive(const fs::path& archive, const fs::path& folder,
                                 const std::vector<std::string>& names, const std::string& verb) {
  std::error_code error;
  // A folder that does not exist yet cannot hold the archive.
  if (!fs::is_directory(folder, error)) return;
#ifndef _WIN32
  struct stat archive_info {};
  // stat follows a link, so when the archive is given through a symbolic link it is the real
  // file's identity that is compared below.
  if (::stat(archive.c_str(), &archive_info) != 0) return;
#endif
  for (const std::string& name : names) {
    const fs::path path = folder / name;
#ifdef _WIN32
    std::error_code ignored;
    // equivalent follows links, so a symbolic link has to be ruled out first. A name that does not
    // exist makes it return false, which counts as another file.
    const bool same = !fs::is_symlink(fs::symlink_status(path, ignored)) &&
                      fs::equivalent(path, archive, ignored);
#else
    // The name itself, not followed: a link of that name is replaced, never written through.
    struct stat info {};
    // Inode numbers are unique only within one device, so both must agree. A hard link to the
    // archive under another name has the same pair and is caught.
    const bool same = ::lstat(path.c_str(), &info) == 0 && info.st_dev == archive_info.st_dev &&
                      info.st_ino == archive_info.st_ino;
#endif
    if (same) {
      throw Error("Cannot " + verb + " " + archive.string() + " into " + folder.string() + ": " +
                  path.string() + " is the archive itself and would be overwritten; " + verb +
                  " into another folder");
    }
  }
}

std::string EditedFilesMessage(const fs::path& folder, const std::vector<std::string>& names,
                               const std::string& doing) {
  std::string text = folder.string() + " holds " +
                     Plural(names.size(), "entry file", "entry files") + " with edits, which " +
                     doing + " would replace: ";
  for (size_t i = 0; i < names.size() && i < kMaxNamedFiles; ++i) {
    if (i) text += ", ";
    text += names[i];
  }
  // For 13 names the text ends with the tenth name and " and 3 more".
  if (names.size() > kMaxNamedFiles) {
    text += " and " + std::to_string(names.size() - kMaxNamedFiles) + " more";
  }
  return text;
}

void RefuseEditedEntryFiles(Stream& archive, const std::vector<BinEntry>& entries,
                            const fs::path& folder, int jobs) {
  const std::vector<std::string> edited = FindEditedEntryFiles(archive, entries, folder, jobs);
  if (!edited.empty()) throw GuardRefusal(EditedFilesMessage(folder, edited));
}

void RefuseEditedEntryFiles(Stream& archive, const std::vector<BinEntry>& entries,
                            const std::vector<size_t>& chosen, const fs::path& folder,
                            const std::string& doing) {
  // No thread count is passed on, so the default of one job applies.
  const std::vector<std::string> edited = FindEditedEntryFiles(archive, entries, chosen, folder);
  if (!edited.empty()) throw GuardRefusal(EditedFilesMessage(folder, edited, doing));
}

}  // namespace binrepack
