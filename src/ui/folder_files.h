// The lists the window hands to the image layer: the entry files of an unpacked folder, and
// the files of it that go into compressed entries of the archive.
#pragma once

#include <filesystem>
#include <vector>

#include "image/pack_warning.h"

namespace binrepack {

// The entry files of the folder in the order of its file list (names that would leave the
// folder are skipped); without a file list, every regular file of it except PNGs. Raises
// FileOpenError when the folder does not exist, and the file list's errors.
std::vector<std::filesystem::path> FolderEntryFiles(const std::filesystem::path& folder);

// The folder's listed files that pack puts into compressed entries (the list's lines in
// offset order, paired with the archive's entries); empty when the archive or the list cannot
// be read (pack says why itself).
std::vector<CompressedEntryFile> CompressedEntryFiles(const std::filesystem::path& archive,
                                                      const std::filesystem::path& folder);

}  // namespace binrepack
