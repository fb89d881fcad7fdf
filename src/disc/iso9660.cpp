#include "disc/iso9660.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>

namespace binrepack::disc {

namespace {

constexpr uint8_t kDescriptorPrimary = 1;
constexpr uint8_t kDescriptorSupplementary = 2;
constexpr uint8_t kDescriptorTerminator = 255;
// Descriptors that may follow the primary one before the terminator.
constexpr uint32_t kMaxDescriptors = 64;
constexpr uint32_t kFirstDescriptor = 16;

constexpr int kRecordMinimum = 34;
constexpr int kRecordFlags = 25;
constexpr int kRecordNameLength = 32;
constexpr int kRecordName = 33;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint16_t kXaForm2 = 0x1000;

struct PendingDirectory {
  uint32_t extent;
  uint32_t size;
  std::string path;
  int depth;  // 0 for the root
};

// The name of a record as Find compares it: no ";version", no trailing '.', upper case.
std::string CleanName(std::string name) {
  const auto semicolon = name.find(';');
  if (semicolon != std::string::npos) name.resize(semicolon);
  while (!name.empty() && name.back() == '.') name.pop_back();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// A name as the listing shows it: without the version.
std::string ShownName(std::string name) {
  const auto semicolon = name.find(';');
  if (semicolon != std::string::npos) name.resize(semicolon);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

uint16_t GetBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

uint32_t GetLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t GetBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void PutBoth32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::string FileSystem::Normalize(std::string_view path) {
  std::string normal;
  std::string part;
  auto flush = [&] {
    const std::string clean = CleanName(part);
    if (!clean.empty()) normal += "/" + clean;
    part.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  return normal.empty() ? "/" : normal;
}

const DiscEntry* FileSystem::Find(std::string_view path) const {
  const std::string wanted = Normalize(path);
  for (const auto& entry : entries_) {
    if (Normalize(entry.path) == wanted) return &entry;
  }
  return nullptr;
}

std::vector<RecordPlace> FileSystem::RecordsOf(const DiscEntry& entry) const {
  std::vector<RecordPlace> places{entry.record};
  const std::string wanted = Normalize(entry.path);
  uint8_t trees = 0;
  for (const auto& record : records_) trees = std::max<uint8_t>(trees, record.tree);
  for (uint8_t tree = 1; tree <= trees; ++tree) {
    std::vector<RecordPlace> same_path, same_extent;
    for (const auto& record : records_) {
      if (record.tree != tree || record.directory) continue;
      if (Normalize(PathOf(record)) == wanted) same_path.push_back(record.place);
      if (record.extent == entry.sector && record.size == entry.size) {
        same_extent.push_back(record.place);
      }
    }
    if (!same_path.empty()) {
      places.insert(places.end(), same_path.begin(), same_path.end());
    } else if (same_extent.size() == 1) {
      places.push_back(same_extent.front());
    }
  }
  return places;
}

std::string FileSystem::FileOverlapping(const DiscEntry& entry, uint32_t first,
                                        uint32_t count) const {
  if (count == 0) return "";
  const auto own = RecordsOf(entry);
  for (const auto& record : records_) {
    if (record.directory) continue;
    const bool same = std::any_of(own.begin(), own.end(), [&](const RecordPlace& place) {
      return place.sector == record.place.sector && place.offset == record.place.offset;
    });
    if (same) continue;
    const uint64_t end = uint64_t{record.extent} + std::max<uint32_t>(1, SectorsFor(record.size));
    if (record.extent < uint64_t{first} + count && end > first) return PathOf(record);
  }
  return "";
}

FileSystem FileSystem::Read(DiscImage& image) {
  FileSystem fs;
  struct Tree {
    uint32_t root_extent;
    uint32_t root_size;
    bool primary;
    uint8_t index;  // the primary tree, the first descriptor's, is 0
  };
  std::vector<Tree> trees;
  uint8_t descriptor[kForm1DataSize];
  uint32_t path_table_sectors = 0;
  fs.used_.push_back({0, kFirstDescriptor});
  bool terminated = false;
  for (uint32_t n = 0; n < kMaxDescriptors && !terminated; ++n) {
    const uint32_t lba = kFirstDescriptor + n;
    const SectorData data = image.ReadSector(lba);
    std::memcpy(descriptor, data.data, kForm1DataSize);
    if (std::memcmp(descriptor + 1, "CD001", 5) != 0) {
      if (n == 0) {
        throw DiscError(image.At(lba) +
                        "the volume descriptor is not \"CD001\": no ISO 9660 "
                        "file system");
      }
      throw DiscError(image.At(lba) +
                      "the volume descriptor is not \"CD001\" (no terminator "
                      "after the descriptors before it)");
    }
    const uint8_t type = descriptor[0];
    if (n == 0 && type != kDescriptorPrimary) {
      throw DiscError(image.At(lba) + "the first volume descriptor is not the primary one");
    }
    fs.used_.push_back({lba, 1});
    if (type == kDescriptorTerminator) {
      terminated = true;
    } else if (type == kDescriptorPrimary || type == kDescriptorSupplementary) {
      const uint16_t block_size = static_cast<uint16_t>(descriptor[128] | descriptor[129] << 8);
      if (block_size != kForm1DataSize) {
        throw DiscError(image.At(lba) + "logical blocks of " + std::to_string(block_size) +
                        " bytes; only 2048 are read");
      }
      fs.volume_descriptors_.push_back(lba);
      if (n == 0) fs.volume_space_size_ = GetLittle32(descriptor + kDescriptorVolumeSpaceSize);
      const uint32_t table_size = GetLittle32(descriptor + 132);
      path_table_sectors = SectorsFor(table_size);
      for (uint32_t at : {GetLittle32(descriptor + 140), GetLittle32(descriptor + 144),
                          GetBig32(descriptor + 148), GetBig32(descriptor + 152)}) {
        if (at != 0 && path_table_sectors != 0) fs.used_.push_back({at, path_table_sectors});
      }
      const uint8_t* root = descriptor + 156;
      if (root[0] < kRecordMinimum) {
        throw DiscError(image.At(lba) + "the root directory record is broken");
      }
      const auto tree = static_cast<uint8_t>(trees.size());
      trees.push_back({GetLittle32(root + kRecordExtent), GetLittle32(root + kRecordSize),
                       type == kDescriptorPrimary, tree});
      fs.records_.push_back({GetLittle32(root + kRecordExtent),
                             GetLittle32(root + kRecordSize),
                             {lba, 156},
                             true,
                             tree,
                             kNoPath});
    }
  }
  if (!terminated) {
    throw DiscError(image.At(kFirstDescriptor + kMaxDescriptors - 1) +
                    "no volume descriptor set terminator");
  }

  // Directories that overlap each other could make the walk read the image over and over; a
  // crafted tree could hold paths whose bytes grow with the square of its depth.
  const uint64_t max_directory_sectors = 4 * uint64_t{image.SectorCount()} + 64;
  uint64_t directory_sectors = 0;
  size_t path_bytes = 0;
  for (const Tree& tree : trees) {
    std::unordered_set<uint32_t> visited;
    std::vector<PendingDirectory> pending{{tree.root_extent, tree.root_size, "", 0}};
    while (!pending.empty()) {
      const PendingDirectory directory = std::move(pending.back());
      pending.pop_back();
      const std::string shown = directory.path.empty() ? "/" : directory.path;
      if (!visited.insert(directory.extent).second) {
        throw DiscError(image.At(directory.extent) + "directory loop: the folder \"" + shown +
                        "\" points at a directory already read");
      }
      const uint32_t sectors = SectorsFor(directory.size);
      if (directory.extent >= image.SectorCount() ||
          sectors > image.SectorCount() - directory.extent) {
        throw DiscError(image.At(directory.extent) + "the directory \"" + shown + "\" (" +
                        std::to_string(sectors) + " sectors) runs past the end of the image (" +
                        std::to_string(image.SectorCount()) + " sectors)");
      }
      directory_sectors += sectors;
      if (directory_sectors > max_directory_sectors) {
        throw DiscError(image.At(directory.extent) + "the directories overlap each other");
      }
      fs.used_.push_back({directory.extent, sectors});
      std::vector<PendingDirectory> children;
      for (uint32_t s = 0; s < sectors; ++s) {
        const uint32_t lba = directory.extent + s;
        const SectorData data = image.ReadSector(lba);
        uint8_t block[kForm1DataSize];
        std::memcpy(block, data.data, kForm1DataSize);
        const uint32_t limit =
            std::min<uint32_t>(kForm1DataSize, directory.size - s * kForm1DataSize);
        uint32_t offset = 0;
        while (offset < limit) {
          const uint8_t* record = block + offset;
          const uint8_t length = record[0];
          if (length == 0) break;  // the rest of the sector is padding
          if (length < kRecordMinimum || offset + length > kForm1DataSize ||
              kRecordName + record[kRecordNameLength] > length) {
            throw DiscError(image.At(lba) + "broken directory record at byte " +
                            std::to_string(offset) + " of the directory \"" + shown + "\"");
          }
          if (fs.records_.size() >= kMaxRecords) {
            throw DiscError(image.At(lba) + "more than " + std::to_string(kMaxRecords) +
                            " directory records: too many to be a CD's file system");
          }
          const uint8_t name_length = record[kRecordNameLength];
          const bool self_or_parent =
              name_length == 1 && (record[kRecordName] == 0 || record[kRecordName] == 1);
          const uint32_t extent = GetLittle32(record + kRecordExtent);
          const uint32_t size = GetLittle32(record + kRecordSize);
          const bool is_directory = (record[kRecordFlags] & kFlagDirectory) != 0;
          if (!self_or_parent) {
            std::string name(reinterpret_cast<const char*>(record + kRecordName), name_length);
            if (!tree.primary) {
              // A supplementary tree's names are UCS-2; they are only needed for paths of the
              // primary tree, so keep the low bytes as a readable stand-in.
              std::string narrow;
              for (size_t i = 1; i < name.size(); i += 2) narrow += name[i];
              name = narrow;
            }
            std::string path = directory.path + "/" + ShownName(name);
            path_bytes += path.size();
            if (path_bytes > kMaxPathBytes) {
              throw DiscError(image.At(lba) + "the paths of the directory tree take more than " +
                              std::to_string(kMaxPathBytes >> 20) +
                              " MB: too many to be a CD's file system");
            }
            if (is_directory && directory.depth + 1 > kMaxDepth) {
              throw DiscError(image.At(lba) + "the folder \"" + shown + "\" holds folders " +
                              std::to_string(directory.depth + 1) + " levels deep; at most " +
                              std::to_string(kMaxDepth) + " are read");
            }
            uint32_t path_index = kNoPath;
            if (tree.primary) {
              path_index = static_cast<uint32_t>(fs.entries_.size());
            } else if (!is_directory) {
              path_index = static_cast<uint32_t>(fs.other_paths_.size());
              fs.other_paths_.push_back(path);
            }
            fs.records_.push_back(
                {extent, size, {lba, offset}, is_directory, tree.index, path_index});
            if (!is_directory && size > 0) fs.used_.push_back({extent, SectorsFor(size), true});
            if (tree.primary) {
              DiscEntry entry;
              entry.path = path;
              entry.sector = extent;
              entry.size = size;
              entry.directory = is_directory;
              entry.record = {lba, offset};
              const int system_use = kRecordName + name_length + (name_length % 2 == 0 ? 1 : 0);
              if (system_use + 14 <= length && record[system_use + 6] == 'X' &&
                  record[system_use + 7] == 'A') {
                entry.xa_form2 = (GetBig16(record + system_use + 4) & kXaForm2) != 0;
              }
              fs.entries_.push_back(std::move(entry));
            }
            if (is_directory)
              children.push_back({extent, size, std::move(path), directory.depth + 1});
          } else if (record[kRecordName] == 0) {
            fs.records_.push_back({extent, size, {lba, offset}, true, tree.index, kNoPath});
          }
          offset += length;
        }
      }
      // Children in the order of the directory: the stack takes them last first.
      pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                     std::make_move_iterator(children.rend()));
    }
  }
  return fs;
}

}  // namespace binrepack::disc
