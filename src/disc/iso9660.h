// The ISO 9660 file system of a CD image: volume descriptors, directories, file extents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disc/image.h"

namespace binrepack::disc {

// Where a directory record lies: the sector and its offset in the sector's 2048 bytes.
struct RecordPlace {
  uint32_t sector = 0;
  uint32_t offset = 0;
};

// A file or folder of the primary directory tree.
struct DiscEntry {
  std::string path;  // "/DATA/GAME.BIN": without the ";1" version, separated by '/'
  uint32_t sector = 0;
  uint32_t size = 0;
  bool directory = false;
  bool xa_form2 = false;  // its XA attributes mark Form 2 sectors
  RecordPlace record;
};

// A run of sectors the file system uses, and whether a file's data uses it.
struct UsedRange {
  uint32_t first = 0;
  uint32_t count = 0;
  bool file = false;
};

// Sectors that hold `size` bytes of 2048-byte blocks.
inline uint32_t SectorsFor(uint64_t size) { return static_cast<uint32_t>((size + 2047) / 2048); }

// A sector of the image as it is to be written back: its number and its bytes (SectorSize of
// them).
struct PatchedSector {
  uint32_t lba = 0;
  std::vector<uint8_t> bytes;
};

class FileSystem {
 public:
  // Reads the descriptors from sector 16 on and every directory tree (the primary one, and
  // any supplementary one). Raises DiscError naming the image and the sector on a descriptor
  // that is not "CD001", a directory that loops or lies past the end, or a broken record.
  // The walk is bounded, so that a crafted image costs little: at most kMaxDepth folders deep,
  // kMaxRecords directory records and kMaxPathBytes bytes of paths in all (DiscError beyond).
  static FileSystem Read(DiscImage& image);
  static constexpr int kMaxDepth = 128;
  static constexpr size_t kMaxRecords = 200000;
  static constexpr size_t kMaxPathBytes = size_t{16} << 20;

  // The primary tree's files and folders, in the order of the directories.
  const std::vector<DiscEntry>& Entries() const { return entries_; }
  // A file or folder by path: without regard to case, with or without the ";1" version,
  // with '/' or '\' between the names, a leading separator optional.
  const DiscEntry* Find(std::string_view path) const;
  // The directory records of `entry`, a file of the primary tree: its own and, in each other
  // tree, the record of the same path (or, where that tree names the file otherwise, the one
  // record there with the same extent and size). Other files that share its sector keep theirs.
  std::vector<RecordPlace> RecordsOf(const DiscEntry& entry) const;
  // A file other than `entry` (in any tree) whose extent overlaps the `count` sectors from
  // `first` on, a 0-byte file counting as holding the sector it points at; its path, or empty.
  std::string FileOverlapping(const DiscEntry& entry, uint32_t first, uint32_t count) const;

  // The volume space size of the primary descriptor, in sectors.
  uint32_t VolumeSpaceSize() const { return volume_space_size_; }
  // The sectors of the primary and supplementary descriptors (each holds the volume size).
  const std::vector<uint32_t>& VolumeDescriptors() const { return volume_descriptors_; }
  // Everything the file system uses: system area, descriptors, path tables, directories and
  // files of every tree.
  const std::vector<UsedRange>& Used() const { return used_; }

  // A path as Find compares it: upper case, no version, '/' separated, leading '/'.
  static std::string Normalize(std::string_view path);

  // The sectors to write back when `entry`, a file of the primary tree, takes `size` bytes:
  // each directory sector holding one of its records (RecordsOf) with the record's size set
  // and, given `extent`, its extent too; and, when `volume_size` differs from the volume's,
  // each volume descriptor with that size. The sectors are as the image holds them but for
  // those fields, with their EDC and parity computed again, in sector order. Raises DiscError
  // when such a sector of a raw image is not a data sector.
  std::vector<PatchedSector> PatchRecords(DiscImage& image, const DiscEntry& entry, uint32_t size,
                                          std::optional<uint32_t> extent,
                                          uint32_t volume_size) const;

 private:
  class Reader;  // reads the descriptors, the directories and their records
  struct Record {
    uint32_t extent;
    uint32_t size;
    RecordPlace place;
    bool directory;
    uint8_t tree;  // 0 for the primary tree, then each supplementary one in order
    // A file's path: for the primary tree, its entry in entries_; else its line in
    // other_paths_ (kNoPath for a folder).
    uint32_t path;
  };
  static constexpr uint32_t kNoPath = UINT32_MAX;
  const std::string& PathOf(const Record& record) const {
    return record.tree == 0 ? entries_[record.path].path : other_paths_[record.path];
  }
  std::vector<DiscEntry> entries_;
  std::vector<Record> records_;
  std::vector<std::string> other_paths_;
  std::vector<uint32_t> volume_descriptors_;
  std::vector<UsedRange> used_;
  uint32_t volume_space_size_ = 0;
};

// Byte-order helpers for the file system's "both byte orders" fields.
uint32_t GetLittle32(const uint8_t* p);
uint32_t GetBig32(const uint8_t* p);
void PutBoth32(uint8_t* p, uint32_t value);  // little-endian at p, big-endian at p + 4

// Offsets inside a directory record and a volume descriptor.
constexpr int kRecordExtent = 2;
constexpr int kRecordSize = 10;
constexpr int kDescriptorVolumeSpaceSize = 80;

}  // namespace binrepack::disc
