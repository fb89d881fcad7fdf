#include "archive/status.h"

#include <system_error>

#include "archive/entry_content.h"
#include "archive/listed_name.h"
#include "io/error.h"
#include "io/ordered_work.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Each worker has one entry file open at a time; this many descriptors are left for the rest.
constexpr size_t kReservedDescriptors = 10;

// The size is taken once and exactly that many bytes are read; an empty file gives an empty
// string.
std::string ReadText(const fs::path& path) {
  FileStream file(path.string(), FileMode::kOpenReadShared);
  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.ReadExact(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

// The state of an entry whose file pack would read, by what the file holds.
EntryState StateOf(EntryComparison comparison) {
  switch (comparison) {
    case EntryComparison::kSame:
      return EntryState::kUnchanged;
    case EntryComparison::kDifferent:
      return EntryState::kChanged;
    case EntryComparison::kDamaged:
      return EntryState::kDamaged;
  }
  return EntryState::kUnchanged;
}

}  // namespace

const char* EntryStateName(EntryState state) {
  switch (state) {
    case EntryState::kUnchanged:
      return "unchanged";
    case EntryState::kChanged:
      return "changed";
    case EntryState::kMissing:
      return "missing";
    case EntryState::kLeftOut:
      return "left out";
    case EntryState::kDamaged:
      return "damaged";
    case EntryState::kRefused:
      return "refused by pack";
  }
  return "?";
}

namespace {

// ", 3 damaged" when there are any; nothing when there are none.
std::string CountIfAny(int count, const char* what) {
  return count > 0 ? ", " + std::to_string(count) + " " + what : std::string();
}

}  // namespace

std::string StatusReport::Summary() const {
  return std::to_string(entries.size()) + (entries.size() == 1 ? " entry: " : " entries: ") +
         std::to_string(unchanged) + " unchanged, " + std::to_string(changed) + " changed, " +
         std::to_string(missing) + " missing, " + std::to_string(left_out) +
         " left out of the file list" + CountIfAny(refused, "refused by pack") +
         CountIfAny(damaged, "damaged");
}

std::string StatusReport::ChangesSummary() const {
  return std::to_string(changed) + " changed, " + std::to_string(missing) + " missing" +
         CountIfAny(left_out, "left out") + CountIfAny(damaged, "damaged") +
         CountIfAny(refused, "refused by pack");
}

std::vector<FileInfo> ReadPairedList(const fs::path& folder, size_t entry_count) {
  const fs::path list_path = folder / kFileListName;
  CheckFileListFile(list_path);
  // Read first as pack reads it, which stops once the list has more lines than entries or a
  // line longer than any of a list: what is then held whole is a list's size.
  ReadFileList(list_path, false, entry_count);
  const std::string text = ReadText(list_path);
  // Names are judged in the file's own order, so that a message points at the right line.
  const std::vector<FileInfo> as_written = ParseFileList(text, false);
  for (size_t i = 0; i < as_written.size(); ++i) {
    const std::string& name = as_written[i].name;
    if (name.empty())
      throw Error("Line " + std::to_string(i + 1) + " of the file list names no file");
    if (!IsNameInsideFolder(name)) {
      throw Error("Line " + std::to_string(i + 1) + " of the file list names \"" + name +
                  "\", which is not a file inside the folder");
    }
  }
  std::vector<FileInfo> lines = ParseFileList(text, true);
  if (lines.size() > entry_count) {
    throw Error("The file list has " + std::to_string(lines.size()) +
                " lines but the archive has only " + std::to_string(entry_count) + " entries");
  }
  return lines;
}

StatusReport ArchiveStatus(const fs::path& archive_path, const fs::path& folder,
                           ArchiveObserver& observer) {
  return ArchiveStatus(archive_path, folder, observer, StatusOptions{});
}

StatusReport ArchiveStatus(const fs::path& archive_path, const fs::path& folder,
                           ArchiveObserver& observer, const StatusOptions& options) {
  const ScannedArchive scanned =
      OpenAndScan(archive_path, FileMode::kOpenReadShared, options.max_entries);
  FileStream& archive = *scanned.file;
  const std::vector<BinEntry>& entries = scanned.entries;
  const std::vector<FileInfo> lines = ReadPairedList(folder, entries.size());

  StatusReport report;
  report.mismatch = FindListMismatch(lines, entries);
  report.foreign_lines = FindForeignNames(lines);
  report.entries.reserve(entries.size());
  const int count = static_cast<int>(entries.size());
  uint64_t total_bytes = 0;
  for (const BinEntry& entry : entries) total_bytes += entry.size;

  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) throw Error("Cannot read the folder " + folder.string() + ": " + error.message());
  struct Found {
    EntryState state = EntryState::kUnchanged;
    std::string reason;
  };
  // On a worker: the state of the entry's file, compared a chunk at a time; only a file pack
  // would read is opened (a FIFO would block).
  auto work = [&](size_t k, int&) -> Found {
    if (k >= lines.size()) return {EntryState::kLeftOut, {}};
    const ListedFileCheck check = CheckListedName(folder, real_folder, lines[k].name);
    if (check.missing) return {EntryState::kMissing, {}};
    if (!check.refusal.empty()) return {EntryState::kRefused, check.refusal};
    Found found;
    found.state = StateOf(CompareEntryContent(archive, entries[k], check.file, &found.reason));
    return found;
  };
  uint64_t done_bytes = 0;
  auto finish = [&](size_t k, Found& found) {
    EntryStatus status;
    status.number = static_cast<int>(k) + 1;
    status.entry_name = entries[k].Name(status.number);
    if (k < lines.size()) status.file_name = lines[k].name;
    status.state = found.state;
    status.reason = std::move(found.reason);
    switch (status.state) {
      case EntryState::kUnchanged:
        ++report.unchanged;
        break;
      case EntryState::kChanged:
        ++report.changed;
        break;
      case EntryState::kMissing:
        ++report.missing;
        break;
      case EntryState::kLeftOut:
        ++report.left_out;
        break;
      case EntryState::kDamaged:
        ++report.damaged;
        break;
      case EntryState::kRefused:
        ++report.refused;
        break;
    }
    const std::string name = status.entry_name;
    report.entries.push_back(std::move(status));
    done_bytes += entries[k].size;
    observer.EntryFinished({name, static_cast<int>(k) + 1, count, done_bytes, total_bytes});
  };
  OrderedWorkSettings settings;
  settings.jobs =
      JobsWithinDescriptors(ResolveJobs(options.jobs, entries.size()), kReservedDescriptors);
  settings.warn = [&observer](const std::string& message) { observer.Warning(message); };
  // A result holds no descriptor: what is in flight is bounded by the bytes compared alone.
  settings.window = entries.size();
  settings.window_bytes = kWindowBytesPerThread * static_cast<uint64_t>(settings.jobs);
  settings.size = [&entries](size_t k) -> uint64_t { return entries[k].size; };
  RunOrdered<Found, int>(entries.size(), settings, work, finish,
                         [&observer](size_t) { return observer.StopRequested(); });
  return report;
}

}  // namespace binrepack
