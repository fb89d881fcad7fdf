// The list the window hands to the image layer before a pack: the files of an unpacked folder
// that go into compressed entries of the archive.
#pragma once

#include <filesystem>
#include <vector>

#include "image/pack_warning.h"

namespace binrepack {

// The folder's listed files that pack puts into compressed entries (the list's lines in
// offset order, paired with the archive's entries); empty when the archive or the list cannot
// be read (pack says why itself).
std::vector<CompressedEntryFile> CompressedEntryFiles(const std::filesystem::path& archive,
                                                      const std::filesystem::path& folder);

}  // namespace binrepack
