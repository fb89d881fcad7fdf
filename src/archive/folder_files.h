// The entry files of an unpacked folder, for the commands and the window that work on them
// one by one (the texture export and import).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace binrepack {

// The entry files of `folder` in the order of its file list (names that would leave the folder
// are skipped); without a file list, every regular file of the folder, in name order, except
// those whose extension is `skipped_extension` (compared without regard to case; empty skips
// none). Raises FileOpenError when the folder does not exist, and the file list's errors.
std::vector<std::filesystem::path> UnpackedEntryFiles(const std::filesystem::path& folder,
                                                      const std::string& skipped_extension);

}  // namespace binrepack
