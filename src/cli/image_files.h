// The entry files of an unpacked folder, for the image commands (the files of TIMs and PNGs
// themselves are in image/image_files.h).
#pragma once

#include <filesystem>
#include <vector>

#include "image/image_files.h"

namespace binrepack::cli {

// The entry files of an unpacked folder, in the order of its file list (names that would leave
// the folder are skipped); without a file list, every regular file of the folder except PNGs.
std::vector<std::filesystem::path> EntryFiles(const std::filesystem::path& folder);

}  // namespace binrepack::cli
