// Stops the archive commands from reading a CD image as an archive.
#pragma once

#include <filesystem>
#include <string>

namespace binrepack::cli {

// Raises an Error saying "this is a CD image; use binrepack disc extract ..." with the image's
// path and an example naming a file of it, when `archive` is a CD image (a cue sheet, a raw
// image or a 2048-byte image); returns quietly otherwise, reading a few bytes at most, and
// always when `force` is set (a command's --force reads the file as an archive anyway).
void RefuseDiscImage(const std::filesystem::path& archive, bool force = false);
// The same for a name as the command line gives it (UTF-8 text).
void RefuseDiscImage(const std::string& archive, bool force = false);

}  // namespace binrepack::cli
