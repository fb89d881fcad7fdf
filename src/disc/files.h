// Taking a file out of a CD image, putting a new version back, and checking every sector.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/image.h"
#include "disc/iso9660.h"
#include "io/stream.h"

namespace binrepack::disc {

// The file `path` of the image; raises DiscError naming the image when there is none or it
// is a folder.
const DiscEntry& FindFile(const DiscImage& image, const FileSystem& fs, std::string_view path);

// What the first sector of a file holds (its form); Mode 1 for a plain image.
SectorKind FirstSectorKind(DiscImage& image, const DiscEntry& entry);

// Writes the file's user data to `out`: 2048 bytes of each Form 1 sector, the file's size in
// all; a file with Form 2 sectors gives each sector's whole user data (2048 or 2324 bytes).
// Returns the bytes written.
// `stop_requested`, asked between sectors, stops the copy with a DiscError.
uint64_t ExtractFile(DiscImage& image, const DiscEntry& entry, Stream& out,
                     const std::function<bool()>& stop_requested = {});

struct ReplaceOptions {
  // Move the file after the last used sector when it does not fit where it is.
  bool relocate = false;
  // Asked between steps; true stops the replace (DiscError), the image as it was.
  std::function<bool()> stop_requested;
};

struct ReplaceResult {
  std::string path;  // the file in the image
  uint32_t old_sector = 0;
  uint32_t old_sectors = 0;
  uint32_t old_size = 0;
  uint32_t new_sector = 0;
  uint32_t new_sectors = 0;
  uint32_t new_size = 0;
  bool relocated = false;
  uint32_t old_volume_size = 0;
  uint32_t new_volume_size = 0;
  size_t records = 0;          // directory records given the new size
  double prepare_seconds = 0;  // reading, encoding and writing the new image
  double commit_seconds = 0;   // flushing it to the disk and renaming it over the old one
};

// Puts `file` in the place of the image's file `path`: the new image is written beside the
// data file and renamed over it, so the image is whole at every moment. Raises DiscError
// (naming the image) and leaves the image as it was when the file does not fit and
// `relocate` is not set, or cannot be relocated.
ReplaceResult ReplaceFile(const std::filesystem::path& image_path, std::string_view path,
                          const std::filesystem::path& file, const ReplaceOptions& options);

struct BadSector {
  uint32_t sector;
  unsigned faults;  // SectorFault bits
};

struct SectorReport {
  uint32_t sectors = 0;
  uint32_t mode1 = 0;
  uint32_t form1 = 0;
  uint32_t form2 = 0;
  uint32_t form2_without_edc = 0;
  uint32_t empty = 0;  // mode 0 sectors, which carry no checks
  std::vector<BadSector> bad;
};

// Checks the EDC and parity of every sector of the data track (a plain image has none).
SectorReport VerifySectors(DiscImage& image);

}  // namespace binrepack::disc
