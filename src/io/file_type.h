// What messages call a file that is not a regular file, and whether a path lies in a folder:
// the words every check of a user's file uses.
#pragma once

#include <filesystem>

namespace binrepack {

// "a folder", "a named pipe (FIFO)", "a block device", "a character device", "a socket", and
// kNotRegularFile for any other type.
const char* FileTypeText(std::filesystem::file_type type);
inline constexpr const char* kNotRegularFile = "not a regular file";

// Whether `path` lies inside `folder` (both canonical; a trailing separator of the folder is
// ignored). The folder itself counts as inside.
bool IsInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace binrepack
