// Pack's warning about files that go into compressed (TIM) entries but are not TIMs.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "archive/bin_archive.h"
#include "archive/file_list.h"

namespace binrepack::cli {

// Writes one warning line on `out` for every file of `file_list` (in offset order, as pack
// pairs it with `entries`) that goes into a compressed entry but is not a well-formed TIM,
// naming the file and what is wrong (a PNG saved under the TIM's name is told as such).
// Files that cannot be read are left to pack to report. Returns the number of warnings.
int WarnAboutNonTimEntries(const std::filesystem::path& folder,
                           const std::vector<FileInfo>& file_list,
                           const std::vector<BinEntry>& entries, std::ostream& out);

// The same, reading the archive's entries and the folder's file list; says nothing when
// either cannot be read (pack reports that itself).
int WarnAboutNonTimEntries(const std::filesystem::path& archive,
                           const std::filesystem::path& folder, std::ostream& out);
// The same for names as the command line gives them (UTF-8 text).
int WarnAboutNonTimEntries(const std::string& archive, const std::string& folder,
                           std::ostream& out);

}  // namespace binrepack::cli
