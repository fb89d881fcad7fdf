/*
 * Turns an unpacked folder into a list of paths to work through. A file list, when present,
 * decides both the files and their order, and its lines are taken without looking whether the
 * files exist. Otherwise the folder itself is scanned, without its subfolders.
 */
#include "archive/folder_files.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "archive/file_list.h"
#include "archive/listed_name.h"
#include "io/error.h"

namespace binrepack {

namespace fs = std::filesystem;

namespace {

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::vector<fs::path> UnpackedEntryFiles(const fs::path& folder,
                                         const std::string& skipped_extension) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw FileOpenError(folder.string(), error ? error.message() : "not a folder");
  }
  std::vector<fs::path> files;
  const fs::path list = folder / kFileListName;
  // The link itself is looked at, so a list that is a link to nothing still goes to the check
  // below instead of falling back to the scan.
  if (fs::exists(fs::symlink_status(list, error))) {
    CheckFileListFile(list);
    for (const FileInfo& line : ReadFileList(list, false)) {
      if (IsNameInsideFolder(line.name)) files.push_back(folder / line.name);
    }
    return files;
  }
  for (const auto& item : fs::directory_iterator(folder)) {
    if (!item.is_regular_file(error)) continue;
    if (!skipped_extension.empty() &&
        SameTextIgnoringCase(item.path().extension().string(), skipped_extension)) {
      continue;
    }
    files.push_back(item.path());
  }
  // A directory is iterated in no specified order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace binrepack
