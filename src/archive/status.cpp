#include "archive/status.h"

#include <system_error>

#include "archive/entry_content.h"
#include "archive/listed_name.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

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
  const std::string text = ReadText(folder / kFileListName);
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
  const auto archive_stream = OpenArchive(archive_path, FileMode::kOpenReadShared);
  FileStream& archive = *archive_stream;
  const std::vector<BinEntry> entries = ScanBinArchive(archive);
  const std::vector<FileInfo> lines = ReadPairedList(folder, entries.size());

  StatusReport report;
  report.mismatch = FindListMismatch(lines, entries);
  report.foreign_lines = FindForeignNames(lines);
  report.entries.reserve(entries.size());
  const int count = static_cast<int>(entries.size());
  for (int k = 0; k < count; ++k) {
    if (observer.StopRequested()) throw RunCancelled();
    const BinEntry& entry = entries[static_cast<size_t>(k)];
    EntryStatus status;
    status.number = k + 1;
    status.entry_name = entry.Name(k + 1);
    if (static_cast<size_t>(k) >= lines.size()) {
      status.state = EntryState::kLeftOut;
    } else {
      status.file_name = lines[static_cast<size_t>(k)].name;
      const fs::path file = folder / status.file_name;
      std::error_code error;
      const fs::file_status file_status = fs::status(file, error);
      if (file_status.type() == fs::file_type::not_found) {
        status.state = EntryState::kMissing;
      } else if (!fs::is_regular_file(file_status)) {
        status.state = EntryState::kChanged;  // never opened: a FIFO would block
      } else {
        status.state = EntryContentEquals(archive, entry, file) ? EntryState::kUnchanged
                                                                : EntryState::kChanged;
      }
    }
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
    observer.EntryCompleted(name, k + 1, count);
  }
  return report;
}

}  // namespace binrepack
