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
  // A file with Form 2 sectors takes whole sectors (2324 bytes each): fill the last one with
  // zeros when the new content stops inside it, instead of refusing.
  bool pad = false;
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
  uint32_t padding = 0;        // zero bytes added to fill the last Form 2 sector (with pad)
  double prepare_seconds = 0;  // reading, encoding and writing the new image
  double commit_seconds = 0;   // flushing it to the disk and renaming it over the old one
};

// Puts `file` in the place of the image's file `path`: the new image is written beside the
// data file and renamed over it, so the image is whole at every moment. The file is the one
// directory record `path` names (with its records of the same path in the other trees); files
// that share its sectors keep theirs. Raises DiscError (naming the image) and leaves the image
// as it was when the file does not fit where it is (too long, or its sectors shared with
// another file) and `relocate` is not set, or cannot be relocated; when `file` is the image
// itself (or its ".orig"); when a cue sheet's FILE is a link leading out of the sheet's folder;
// and when the content stops inside a Form 2 sector and `pad` is not set.
ReplaceResult ReplaceFile(const std::filesystem::path& image_path, std::string_view path,
                          const std::filesystem::path& file, const ReplaceOptions& options);

struct BadSector {
  uint32_t sector;
  unsigned faults;   // SectorFault bits
  uint8_t mode = 0;  // the sector's mode byte
};

struct SectorReport {
  uint32_t sectors = 0;
  uint32_t mode1 = 0;
  uint32_t form1 = 0;
  uint32_t form2 = 0;
  uint32_t form2_without_edc = 0;
  uint32_t empty = 0;  // mode 0 sectors, which carry no checks
  std::vector<BadSector> bad;
  // Of an image without a cue sheet: the first of the sectors at its end that have no sync
  // pattern, which look like an audio track after the data track and are not checked (they are
  // in neither the counts nor `bad`); `sectors` when there are none.
  uint32_t audio_from = 0;
};

// Checks the EDC and parity of every sector of the data track (a plain image has none), on
// `jobs` threads (0: every core); the report is the same whatever their number. `warn`, when
// given, is told when fewer threads could start than asked for (the run goes on with those).
SectorReport VerifySectors(DiscImage& image, int jobs = 0,
                           const std::function<void(const std::string&)>& warn = {});

}  // namespace binrepack::disc
