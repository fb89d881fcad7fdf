// Replace: one entry of an archive given new content, every other entry kept byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "archive/bin_archive.h"

namespace binrepack {

struct ReplaceOptions {
  // Keeps the archive as it was as ARCHIVE.orig when no such file exists yet (as pack does).
  bool keep_original = false;
  // For the tests of the check that the deflated file decodes to it: changes the deflate data
  // (data, size) before the check, as a faulty compressor would.
  std::function<void(uint8_t*, size_t)> tamper_for_test = nullptr;
  // Told, once the entry and the file are checked and before anything is written, which entry
  // (0-based) the file goes into and whether that entry is compressed (for a warning).
  std::function<void(size_t index, bool compressed)> planned;
  // The most entries the archive may have (TooManyEntriesError beyond).
  size_t max_entries = kDefaultMaxEntries;
};

struct ReplaceResult {
  std::string entry_name;                              // the entry replaced
  uint32_t size_field = 0;                             // the size its header now records
  std::optional<std::filesystem::path> original_kept;  // the ARCHIVE.orig made
};

// Puts the bytes of `file` in place of the entry `wanted` names (its number or file name):
// deflated when the entry is compressed, with the entry's kind and Info, the size field
// rounded up to a multiple of 4 and zero bytes up to it, as pack writes an entry. The bytes
// before the entry and every byte after it (the later entries, the trailer) are copied as
// they are. The new archive is written beside the old one and renamed over it; on any failure
// the archive is as it was. A file that is the archive itself or its ARCHIVE.orig is refused.
ReplaceResult ReplaceEntry(const std::filesystem::path& archive, const std::string& wanted,
                           const std::filesystem::path& file, const ReplaceOptions& options);

}  // namespace binrepack
