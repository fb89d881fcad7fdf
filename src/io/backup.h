// A file as it was before the program first replaced it: FILE.orig, kept until the user removes
// it. Pack and replace keep an archive this way, patch apply a disc image or an archive.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace binrepack {

// ARCHIVE + ".orig", beside the archive.
std::filesystem::path OriginalPath(const std::filesystem::path& archive);

// Keeps the archive's present content as ARCHIVE.orig when no such file exists yet: a hard
// link to the archive's file where the file system allows (pack and replace put a new file in
// the archive's place by renaming, so the link goes on holding the old content), otherwise a
// copy written through a temporary file. An existing ARCHIVE.orig (a regular file, or a link
// to one) is never replaced; returns the path made, or nothing when ARCHIVE.orig already
// existed. Anything else under that name (a dangling link, a folder, a named pipe) would keep
// no original without a word: it raises Error saying so, before anything is written.
std::optional<std::filesystem::path> KeepOriginal(const std::filesystem::path& archive);

// Raises Error when the file (the ARCHIVE.orig to restore, a link already followed) holds
// nothing restore may put back; the default check asks that it looks like a BIN archive.
using RestoreCheck = std::function<void(const std::filesystem::path& original)>;

// Puts ARCHIVE.orig back in the archive's place through a temporary file and a rename (the
// archive is made if it is missing) and keeps ARCHIVE.orig. Raises Error, with the archive
// untouched, for a missing ARCHIVE.orig, one that is not a regular file, a symbolic link to
// anything but a regular file in the archive's own folder, and one that fails `check` (which
// raises Error when the file is not what the archive may be: for a BIN archive,
// RestoreOriginal in archive/bin_archive.h passes the "looks like an archive" test); a failed
// write names the archive.
void RestoreOriginal(const std::filesystem::path& archive, const RestoreCheck& check);

}  // namespace binrepack
