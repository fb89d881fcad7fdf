/*
 * Turns the user's words for entries into indexes and writes those entries out as files. Extract
 * scans the archive, passes each word through ResolveEntry, runs the guards and only then changes
 * the folder, so a bad name or a refusal leaves it as it was. The guards and the writing loop use
 * the same scanned entries and indexes.
 */
#include "archive/extract.h"

#include <algorithm>
#include <system_error>

#include "archive/entry_content.h"
#include "archive/guards.h"
#include "io/error.h"
#include "io/safe_replace.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

bool AllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

size_t ResolveEntry(const std::vector<BinEntry>& entries, const std::string& wanted) {
  const std::string count =
      std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries");
  if (AllDigits(wanted)) {
    // Leading zeros go first, so "00042" becomes "42". For "000" nothing is found, min() turns
    // npos into the length, and the empty result is refused below as entry 0.
    const std::string digits =
        wanted.substr(std::min(wanted.find_first_not_of('0'), wanted.size()));
    // Any 19-digit number fits in 64 bits, so the length test keeps std::stoull from throwing out
    // of range.
    if (digits.empty() || digits.size() > 19 || std::stoull(digits) > entries.size()) {
      throw Error("There is no entry " + wanted + ": the archive has " + count);
    }
    return static_cast<size_t>(std::stoull(digits)) - 1;
  }
  const auto parts = ParseEntryFileName(wanted);
  if (!parts) {
    throw Error("\"" + wanted +
                "\" names no entry: give its number (42) or its file name (00042.tim)");
  }
  if (parts->index == 0 || parts->index > entries.size()) {
    throw Error("There is no entry " + wanted + ": the archive has " + count);
  }
  const size_t i = static_cast<size_t>(parts->index) - 1;
  // The number alone would pick an entry; the extension must also agree with its kind, and the
  // error gives the right name.
  if (parts->extension != EntryExtension(entries[i].kind, entries[i].info)) {
    throw Error("There is no entry " + wanted + ": entry " + std::to_string(i + 1) + " is " +
                entries[i].Name(static_cast<int32_t>(i + 1)));
  }
  return i;
}

void Extract(const fs::path& archive_path, const std::vector<std::string>& wanted,
             const fs::path& folder, ArchiveObserver& observer, const ExtractOptions& options) {
  const ScannedArchive scanned =
      OpenAndScan(archive_path, FileMode::kOpenReadShared, options.max_entries);
  FileStream& archive = *scanned.file;
  const std::vector<BinEntry>& all = scanned.entries;
  std::vector<size_t> chosen;
  for (const std::string& name : wanted) {
    const size_t i = ResolveEntry(all, name);
    // "42" and "00042.tim" resolve to one index, which keeps the place of its first mention.
    if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
  }
  // Not even --force writes an entry over the archive it is read from.
  std::vector<std::string> names;
  for (const size_t i : chosen) names.push_back(all[i].Name(static_cast<int32_t>(i + 1)));
  RefuseOverwritingTheArchive(archive_path, folder, names, "extract");
  if (!options.force) RefuseEditedEntryFiles(archive, all, chosen, folder, "extracting");

  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    fs::create_directory(folder, error);
    if (error) throw FileCreateError(folder.string(), error.message());
  }
  const int count = static_cast<int>(chosen.size());
  uint64_t total_bytes = 0, done_bytes = 0;
  // Progress counts bytes as stored in the archive, so a compressed entry adds its compressed
  // size.
  for (const size_t i : chosen) total_bytes += all[i].size;
  for (int j = 0; j < count; ++j) {
    // Checked between entries only: files already committed stay in the folder.
    if (observer.StopRequested()) throw RunCancelled();
    const size_t i = chosen[static_cast<size_t>(j)];
    const BinEntry& entry = all[i];
    const std::string name = entry.Name(static_cast<int32_t>(i + 1));
    const fs::path path = folder / name;
    if (fs::is_symlink(fs::symlink_status(path, error))) {
      fs::remove(path, error);
      if (error) throw FileCreateError(path.string(), error.message());
    }
    SafeReplace replace(path, SafeReplace::IfMissing::kCreate);
    WriteEntryContent(archive, entry, replace.Output());
    // If writing the content throws, this is not reached.
    replace.Commit();
    done_bytes += entry.size;
    observer.EntryFinished({name, j + 1, count, done_bytes, total_bytes});
  }
}

}  // namespace binrepack
