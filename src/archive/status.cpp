#include "archive/status.h"

#include <system_error>

#include "archive/entry_content.h"
#include "archive/listed_name.h"
#include "archive/ordered_work.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Each worker has one entry file open at a time; this many descriptors are left for the rest.
constexpr size_t kReservedDescriptors = 10;

std::string ReadText(const fs::path& path) {
  FileStream file(path.string(), FileMode::kOpenReadShared);
  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.ReadExact(text.data(), static_cast<int64_t>(text.size()));
  return text;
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
  }
  return "?";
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
  const auto archive_stream = OpenArchive(archive_path, FileMode::kOpenReadShared);
  FileStream& archive = *archive_stream;
  const std::vector<BinEntry> entries = ScanBinArchive(archive, options.max_entries);
  const std::vector<FileInfo> lines = ReadPairedList(folder, entries.size());

  StatusReport report;
  report.mismatch = FindListMismatch(lines, entries);
  report.foreign_lines = FindForeignNames(lines);
  report.entries.reserve(entries.size());
  const int count = static_cast<int>(entries.size());
  uint64_t total_bytes = 0;
  for (const BinEntry& entry : entries) total_bytes += entry.size;

  // On a worker: the state of the entry's file, compared a chunk at a time.
  auto work = [&](size_t k, int&) -> EntryState {
    if (k >= lines.size()) return EntryState::kLeftOut;
    const fs::path file = folder / lines[k].name;
    std::error_code error;
    const fs::file_status file_status = fs::status(file, error);
    if (file_status.type() == fs::file_type::not_found) return EntryState::kMissing;
    if (!fs::is_regular_file(file_status)) return EntryState::kChanged;  // a FIFO would block
    return EntryContentEquals(archive, entries[k], file) ? EntryState::kUnchanged
                                                         : EntryState::kChanged;
  };
  uint64_t done_bytes = 0;
  auto finish = [&](size_t k, EntryState& state) {
    EntryStatus status;
    status.number = static_cast<int>(k) + 1;
    status.entry_name = entries[k].Name(status.number);
    if (k < lines.size()) status.file_name = lines[k].name;
    status.state = state;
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
  settings.window = 4 * static_cast<size_t>(settings.jobs);
  RunOrdered<EntryState, int>(entries.size(), settings, work, finish,
                              [&observer](size_t) { return observer.StopRequested(); });
  return report;
}

}  // namespace binrepack
