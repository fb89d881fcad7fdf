// A CD image: the sectors of its first data track, from a cue sheet, a raw image of
// 2352-byte sectors or a plain image of 2048-byte sectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disc/sector.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack::disc {

// A fault in an image: names the image and, where one is concerned, the sector.
class DiscError : public Error {
 public:
  using Error::Error;
};

// One track of a cue sheet.
struct CueTrack {
  int number = 0;
  std::string type;            // "MODE1/2352", "MODE2/2352", "AUDIO", ...
  std::filesystem::path file;  // the image file holding it, resolved against the sheet's folder
  uint32_t start = 0;          // its INDEX 01, in sectors from the file's start
  uint32_t first_index = 0;    // its first INDEX (00 when there is a pregap), in sectors
};

// Parses a cue sheet; FILE names are taken relative to `folder` and may not leave it (no
// absolute path, no ".." component). Errors name `sheet_name` and the line.
std::vector<CueTrack> ParseCueSheet(const std::string& text, const std::filesystem::path& folder,
                                    const std::string& sheet_name);

enum class ImageLayout {
  kRaw,    // 2352-byte sectors with sync, header and checks
  kPlain,  // 2048 bytes of user data per sector
};

// The user data of one sector.
struct SectorData {
  const uint8_t* data;
  int size;  // 2048, or 2324 for a Mode 2 Form 2 sector
  SectorKind kind;
};

class DiscImage {
 public:
  // Opens a .cue sheet (its first data track), a raw image (detected from the sync pattern)
  // or a plain 2048-byte image. Raises DiscError naming the image when it is none of these.
  static DiscImage Open(const std::filesystem::path& path);
  // An image held by a stream (a raw or plain image; no cue sheet); `name` names it in errors.
  static DiscImage FromStream(std::unique_ptr<Stream> stream, const std::string& name);

  DiscImage(DiscImage&&) = default;
  DiscImage& operator=(DiscImage&&) = default;

  // What the user named (the cue sheet or the image file), and the file holding the sectors.
  const std::filesystem::path& Path() const { return path_; }
  const std::filesystem::path& DataFile() const { return data_file_; }
  std::string Name() const { return name_; }
  ImageLayout Layout() const { return layout_; }
  int SectorSize() const { return layout_ == ImageLayout::kRaw ? kRawSectorSize : kForm1DataSize; }
  // The byte where the data track's sector 0 starts in the data file.
  int64_t TrackOffset() const { return track_offset_; }
  // The whole sectors of the data track in the file.
  uint32_t SectorCount() const { return sector_count_; }
  // Whether another track follows the data track in the same file.
  bool TrackFollows() const { return track_follows_; }
  // The data file's size in bytes.
  int64_t FileSize() const { return file_size_; }
  // "Mode 1", "Mode 2" or "2048-byte sectors".
  std::string Description() const;

  // Reads sector `lba` of the data track; raises DiscError naming the image and the sector when
  // it lies past the end or is no data sector. The result lives until the next read.
  SectorData ReadSector(uint32_t lba);
  // The whole raw sector (2352 bytes; for a plain image, the 2048 bytes of data).
  const uint8_t* ReadRawSector(uint32_t lba);
  // Reads `count` whole sectors from `lba` on into `buffer` (count * SectorSize() bytes).
  void ReadSectors(uint32_t lba, uint32_t count, uint8_t* buffer);

  // "IMAGE, sector N: " for messages.
  std::string At(uint32_t lba) const;

 private:
  DiscImage() = default;
  void Measure();

  std::filesystem::path path_;
  std::filesystem::path data_file_;
  std::string name_;
  std::unique_ptr<Stream> stream_;
  ImageLayout layout_ = ImageLayout::kRaw;
  int64_t track_offset_ = 0;
  int64_t track_end_ = -1;  // the byte where the next track of the same file starts, or -1
  uint32_t sector_count_ = 0;
  bool track_follows_ = false;
  int64_t file_size_ = 0;
  std::vector<uint8_t> buffer_;
};

// A cheap look at a file: when it is a CD image (a .cue sheet; or a whole primary volume
// descriptor at sector 16, with the sync pattern at sector 0 or 16 for a raw image: type 1,
// "CD001", version 1, and a volume size and root directory that fit the file), a short
// description of it ("a cue sheet", "a raw CD image of 2352-byte sectors", "an ISO 9660 image of
// 2048-byte sectors"); else empty. "CD001" alone, as an archive may hold it, is not enough.
std::string DescribeDiscImage(const std::filesystem::path& path);

}  // namespace binrepack::disc
