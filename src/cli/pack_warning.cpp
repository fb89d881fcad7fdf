#include "cli/pack_warning.h"

#include <algorithm>

#include "archive/listed_name.h"
#include "image/pack_warning.h"
#include "io/error.h"
#include "io/stream.h"
#include "io/utf8_path.h"

namespace binrepack::cli {

namespace fs = std::filesystem;

int WarnAboutNonTimEntries(const fs::path& folder, const std::vector<FileInfo>& file_list,
                           const std::vector<BinEntry>& entries, std::ostream& out) {
  std::vector<CompressedEntryFile> files;
  const size_t count = std::min(file_list.size(), entries.size());
  for (size_t k = 0; k < count; ++k) {
    if (!IsCompressedEntry(entries[k].kind, entries[k].info)) continue;
    const std::string& name = file_list[k].name;
    if (!IsNameInsideFolder(name)) continue;
    files.push_back({folder / name, name, static_cast<int>(k + 1)});
  }
  const std::vector<NonTimFile> found = FindNonTimFiles(files);
  for (const NonTimFile& bad : found) {
    out << "binrepack: warning: " << bad.file.name << " goes into compressed entry "
        << bad.file.entry_number << " but is not a well-formed TIM: "
        << (bad.is_png ? "it is a PNG file (turn a picture into the TIM with 'binrepack tim "
                         "import')"
                       : bad.reason)
        << '\n';
  }
  out << std::flush;
  return static_cast<int>(found.size());
}

int WarnAboutNonTimEntries(const fs::path& archive, const fs::path& folder, std::ostream& out) {
  std::vector<BinEntry> entries;
  std::vector<FileInfo> file_list;
  std::error_code error;
  // Only a regular archive is read here; pack itself refuses anything else (a named pipe
  // would block the open).
  if (!fs::is_regular_file(archive, error)) return 0;
  try {
    FileStream stream(archive.string(), FileMode::kOpenReadShared);
    entries = ScanBinArchive(stream);
    file_list = ReadFileList(folder / kFileListName, true);
  } catch (const Error&) {
    return 0;
  }
  return WarnAboutNonTimEntries(folder, file_list, entries, out);
}

int WarnAboutNonTimEntries(const std::string& archive, const std::string& folder,
                           std::ostream& out) {
  return WarnAboutNonTimEntries(PathFromUtf8(archive), PathFromUtf8(folder), out);
}

}  // namespace binrepack::cli
