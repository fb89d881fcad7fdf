/*
 * Collects the files in a folder that stand for archive entries, taking names and order from the
 * file list if there is one and otherwise from a sorted scan.
 */
#include "cli/image_files.h"

#include <algorithm>
#include <system_error>

#include "archive/file_list.h"
#include "archive/listed_name.h"
#include "io/error.h"

namespace binrepack::cli {

namespace fs = std::filesystem;

std::vector<fs::path> EntryFiles(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    // A system error gives its own message; an existing path that is no folder sets no error.
    throw FileOpenError(folder.string(), error ? error.message() : "not a folder");
  }
  std::vector<fs::path> files;
  const fs::path list = folder / kFileListName;
  if (fs::exists(list, error)) {
    for (const FileInfo& line : ReadFileList(list, false)) {
      // Names leading outside the folder are skipped without an error.
      if (IsNameInsideFolder(line.name)) files.push_back(folder / line.name);
    }
    return files;
  }
  for (const auto& item : fs::directory_iterator(folder)) {
    if (!item.is_regular_file(error)) continue;
    const std::string extension = item.path().extension().string();
    if (extension == ".png" || extension == ".PNG") continue;
    files.push_back(item.path());
  }
  // Directory iteration has no fixed order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace binrepack::cli
