// A file as it was before the program first replaced it: FILE.orig, kept until the user removes
// it. Pack and replace keep an archive this way, patch apply a disc image or an archive.
#pragma once

#include <filesystem>
#include <optional>

namespace binrepack {

// ARCHIVE + ".orig", beside the archive.
std::filesystem::path OriginalPath(const std::filesystem::path& archive);

// Keeps the archive's present content as ARCHIVE.orig when no such file exists yet: a hard
// link to the archive's file where the file system allows (pack and replace put a new file in
// the archive's place by renaming, so the link goes on holding the old content), otherwise a
// copy written through a temporary file. An existing ARCHIVE.orig is never replaced. Returns
// the path made, or nothing when ARCHIVE.orig already existed.
std::optional<std::filesystem::path> KeepOriginal(const std::filesystem::path& archive);

// Puts ARCHIVE.orig back in the archive's place through a temporary file and a rename (the
// archive is made if it is missing) and keeps ARCHIVE.orig. A missing ARCHIVE.orig, or one
// that is not a regular file, raises Error.
void RestoreOriginal(const std::filesystem::path& archive);

}  // namespace binrepack
