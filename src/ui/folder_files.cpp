/*
 * Pairs the archive's scanned entries with the names in the folder's file list purely by position,
 * and keeps the pairs whose entry is compressed.
 */
#include "ui/folder_files.h"

#include <algorithm>
#include <system_error>

#include "archive/bin_archive.h"
#include "archive/file_list.h"
#include "archive/listed_name.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

namespace fs = std::filesystem;

std::vector<CompressedEntryFile> CompressedEntryFiles(const fs::path& archive,
                                                      const fs::path& folder) {
  std::vector<BinEntry> entries;
  std::vector<FileInfo> file_list;
  // Only a regular archive is read (a named pipe would block the open); pack refuses others.
  std::error_code error;
  // With the error_code overload, a path that can't be queried yields false instead of throwing.
  if (!fs::is_regular_file(archive, error)) return {};
  try {
    FileStream stream(archive.string(), FileMode::kOpenReadShared);
    entries = ScanBinArchive(stream);
    CheckFileListFile(folder / kFileListName);
    file_list = ReadFileList(folder / kFileListName, true);
  } catch (const Error&) {
    return {};
  }
  std::vector<CompressedEntryFile> files;
  // Surplus on either side is ignored: 5 names and 3 entries give 3 pairs.
  const size_t count = std::min(file_list.size(), entries.size());
  for (size_t k = 0; k < count; ++k) {
    if (!IsCompressedEntry(entries[k].kind, entries[k].info)) continue;
    const std::string& name = file_list[k].name;
    if (!IsNameInsideFolder(name)) continue;
    // Positions count from 1 and skipped pairs still use theirs, so if only the third entry
    // qualifies it gets 3.
    files.push_back({folder / name, name, static_cast<int>(k + 1)});
  }
  return files;
}

}  // namespace binrepack
