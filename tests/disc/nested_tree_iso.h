// Crafted ISO 9660 images of a given directory shape, for the tests and the bench of the
// directory walk: a chain of folders `depth` deep, and `files` records of 0-byte files in the
// deepest. No gtest here: bench/disc builds its hostile images with it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace binrepack::testing {

struct TreeShape {
  uint32_t depth = 1;        // folders in the chain below the root
  uint32_t folder_name = 8;  // bytes of each folder's name (at most 220)
  uint32_t files = 0;        // file records in the deepest folder
  uint32_t file_name = 12;   // bytes of each file's name (at most 220)
};

namespace nested_tree {

inline void PutBoth32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline void PutBoth16(uint8_t* p, uint16_t value) {
  p[0] = p[3] = static_cast<uint8_t>(value);
  p[1] = p[2] = static_cast<uint8_t>(value >> 8);
}

// A directory record of `name` (a single byte 0 or 1 for "." and "..").
inline std::vector<uint8_t> Record(const std::string& name, uint32_t extent, uint32_t size,
                                   bool folder) {
  const size_t length = (33 + name.size() + 1) & ~size_t{1};
  std::vector<uint8_t> record(length, 0);
  record[0] = static_cast<uint8_t>(length);
  PutBoth32(&record[2], extent);
  PutBoth32(&record[10], size);
  record[25] = folder ? 0x02 : 0x00;
  PutBoth16(&record[28], 1);
  record[32] = static_cast<uint8_t>(name.size());
  std::memcpy(&record[33], name.data(), name.size());
  return record;
}

// Records laid into 2048-byte sectors, none across a sector's end.
inline std::vector<uint8_t> Sectors(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<uint8_t> bytes;
  size_t in_sector = 0;
  for (const auto& record : records) {
    if (in_sector + record.size() > 2048) {
      bytes.resize(bytes.size() + (2048 - in_sector), 0);
      in_sector = 0;
    }
    bytes.insert(bytes.end(), record.begin(), record.end());
    in_sector += record.size();
  }
  bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0);
  return bytes;
}

inline uint32_t SectorsOf(size_t records, size_t record_size) {
  const size_t per_sector = 2048 / record_size;
  return static_cast<uint32_t>((records + per_sector - 1) / per_sector);
}

}  // namespace nested_tree

// The image, of 2048-byte sectors: descriptors at 16 and 17, then each folder of the chain
// (the root first), then the deepest folder's files, which all point at the sector after it.
inline std::vector<uint8_t> NestedTreeIso(const TreeShape& shape) {
  using namespace nested_tree;
  const std::string folder_name(std::min<uint32_t>(shape.folder_name, 220), 'D');
  const uint32_t first = 18;
  const size_t file_record = Record(std::string(shape.file_name, 'F'), 0, 0, false).size();
  // Folder k (0 = root) lies at first + k and takes one sector, but the deepest takes those of
  // its records.
  const uint32_t deepest_sectors =
      std::max<uint32_t>(1, SectorsOf(shape.files + 2, std::max<size_t>(file_record, 34)));
  const uint32_t deepest = first + shape.depth;
  const uint32_t end = deepest + deepest_sectors + 1;
  std::vector<uint8_t> image(size_t{end} * 2048, 0);
  for (uint32_t k = 0; k <= shape.depth; ++k) {
    const uint32_t extent = first + k;
    const uint32_t size = (k == shape.depth ? deepest_sectors : 1) * 2048;
    const uint32_t parent = k == 0 ? first : first + k - 1;
    std::vector<std::vector<uint8_t>> records = {Record(std::string(1, '\0'), extent, size, true),
                                                 Record(std::string(1, '\1'), parent, 2048, true)};
    if (k < shape.depth) {
      const uint32_t child_size = (k + 1 == shape.depth ? deepest_sectors : 1) * 2048;
      records.push_back(Record(folder_name, extent + 1, child_size, true));
    } else {
      for (uint32_t f = 0; f < shape.files; ++f) {
        std::string name = std::to_string(f);
        name.insert(0, shape.file_name > name.size() ? shape.file_name - name.size() : 0, 'F');
        records.push_back(Record(name, end - 1, 0, false));
      }
    }
    const auto bytes = Sectors(records);
    std::copy(bytes.begin(), bytes.end(), image.begin() + size_t{extent} * 2048);
  }
  uint8_t* pvd = &image[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  PutBoth32(pvd + 80, end);
  PutBoth16(pvd + 120, 1);
  PutBoth16(pvd + 124, 1);
  PutBoth16(pvd + 128, 2048);
  const auto root =
      Record(std::string(1, '\0'), first, (shape.depth == 0 ? deepest_sectors : 1) * 2048, true);
  std::memcpy(pvd + 156, root.data(), root.size());
  uint8_t* terminator = &image[17 * 2048];
  terminator[0] = 255;
  std::memcpy(terminator + 1, "CD001", 5);
  terminator[6] = 1;
  return image;
}

}  // namespace binrepack::testing
