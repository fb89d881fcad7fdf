/*
 * Walks the directory trees of a CD image, flattens them into lists, and later works out which
 * sectors change when a file's size or position does. Read hands an empty FileSystem to a Reader,
 * which first collects the tree roots from the volume descriptors and then visits each tree with a
 * stack, filling the entries, records, paths and used ranges as it goes. Find, RecordsOf and
 * FileOverlapping answer from those lists without touching the image. PatchRecords goes back to
 * the image for the sectors it must change, but returns edited copies and leaves the lists as they
 * were read.
 */
#include "disc/iso9660.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <unordered_set>

namespace binrepack::disc {

namespace {

constexpr uint8_t kDescriptorPrimary = 1;
constexpr uint8_t kDescriptorSupplementary = 2;
constexpr uint8_t kDescriptorTerminator = 255;
// Descriptors that may follow the primary one before the terminator.
constexpr uint32_t kMaxDescriptors = 64;
constexpr uint32_t kFirstDescriptor = 16;

// The 33 fixed bytes before the name plus a name of at least one byte.
constexpr int kRecordMinimum = 34;
constexpr int kRecordFlags = 25;
constexpr int kRecordNameLength = 32;
constexpr int kRecordName = 33;
constexpr uint8_t kFlagDirectory = 0x02;
// Tested against the XA attributes once GetBig16 has read them as a big-endian number.
constexpr uint16_t kXaForm2 = 0x1000;

// A folder whose own records are still to be read. The root's path is empty, so that a child's
// path is simply the parent's plus "/" and the name.
struct PendingDirectory {
  uint32_t extent;
  uint32_t size;
  std::string path;
  int depth;  // 0 for the root
};

// The name of a record as Find compares it: no ";version", no trailing '.', upper case.
std::string CleanName(std::string name) {
  // The version goes first, because it hides the dot: "README.;1" becomes "README." and only then
  // "README".
  const auto semicolon = name.find(';');
  if (semicolon != std::string::npos) name.resize(semicolon);
  while (!name.empty() && name.back() == '.') name.pop_back();
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
  // 0x7F can be where char is signed.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// A name as the listing shows it: without the version.
std::string ShownName(std::string name) {
  const auto semicolon = name.find(';');
  if (semicolon != std::string::npos) name.resize(semicolon);
  // Takes off one dot at most, where CleanName takes them all. Comparisons therefore run both
  // sides through Normalize rather than match the shown path.
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

uint16_t GetBig16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A directory's path as its messages show it ("/" for the root).
std::string Shown(const PendingDirectory& directory) {
  return directory.path.empty() ? "/" : directory.path;
}

// The entry of the primary tree that `record`, at `place`, names.
DiscEntry EntryOf(const uint8_t* record, const std::string& path, RecordPlace place) {
  DiscEntry entry;
  entry.path = path;
  entry.sector = GetLittle32(record + kRecordExtent);
  entry.size = GetLittle32(record + kRecordSize);
  entry.directory = (record[kRecordFlags] & kFlagDirectory) != 0;
  entry.record = place;
  const uint8_t length = record[0];
  const uint8_t name_length = record[kRecordNameLength];
  // The system use area starts at an even offset, so a name of even length is followed by a pad
  // byte: 12 characters end at 45 and the area starts at 46, while 11 end at 44 and need no pad.
  const int system_use = kRecordName + name_length + (name_length % 2 == 0 ? 1 : 0);
  // The XA block takes 14 bytes, with its attributes at 4 and the "XA" mark at 6. The length test
  // comes first, so that neither is read from beyond the record; without the block, xa_form2 stays
  // false.
  if (system_use + 14 <= length && record[system_use + 6] == 'X' && record[system_use + 7] == 'A') {
    entry.xa_form2 = (GetBig16(record + system_use + 4) & kXaForm2) != 0;
  }
  return entry;
}

}  // namespace

// Each byte is widened before its shift, since a byte of 0x80 or more promoted to int and shifted
// by 24 would not fit a signed 32-bit value.
uint32_t GetLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t GetBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Fills both halves in one pass from the outside in: 0x0800 is written as 00 08 00 00, then 00 00
// 08 00. Needs eight writable bytes at p.
void PutBoth32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// Splits at either separator and cleans each part by itself, so "data\game.bin;1" becomes
// "/DATA/GAME.BIN". Parts that clean to nothing, such as those from doubled separators or ".",
// vanish.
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
  // The last part has no separator after it to trigger the flush.
  flush();
  return normal.empty() ? "/" : normal;
}

// A linear search that normalizes every path it passes; the first match wins when two entries
// normalize alike. The result points into entries_ and is valid only as long as that vector's
// elements are.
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
  // Root records are in records_ too, so the highest index covers even a tree without files.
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
    // A match by path settles it, and all such records are taken. Extent and size are only the
    // fallback, and only when a single record fits: with two candidates, one could belong to
    // another file whose record must not change.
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
    // The entry's own records are told apart by where they lie, not by path or extent, so another
    // file sharing the same sectors is still reported.
    const bool same = std::any_of(own.begin(), own.end(), [&](const RecordPlace& place) {
      return place.sector == record.place.sector && place.offset == record.place.offset;
    });
    if (same) continue;
    // Computed in 64 bits, because an extent near the top of the 32-bit range plus its length
    // would wrap.
    const uint64_t end = uint64_t{record.extent} + std::max<uint32_t>(1, SectorsFor(record.size));
    // Both ranges are half-open. For first 100 and count 5, a 3000-byte file at 104 ends at 106
    // and overlaps; one at 105 does not. PathOf is reached only for files, as a folder's record
    // may carry kNoPath.
    if (record.extent < uint64_t{first} + count && end > first) return PathOf(record);
  }
  return "";
}

// Reads a file system into `fs`: the volume descriptors, then each tree's directories and
// their records, within the bounds FileSystem::Read names.
class FileSystem::Reader {
 public:
  // The limit covers the directory sectors of all trees together: an image of 1000 sectors allows
  // 4064. The 64-bit product cannot overflow.
  Reader(DiscImage& image, FileSystem& fs)
      : image_(image), fs_(fs), max_directory_sectors_(4 * uint64_t{image.SectorCount()} + 64) {}

  // The descriptors from sector 16 on, to the terminator.
  void ReadDescriptors();
  // Every directory of every tree the descriptors name, depth first in directory order.
  void ReadTrees() {
    for (const Tree& tree : trees_) ReadTree(tree);
  }

 private:
  // What ReadTrees needs to start a walk, saved while the descriptors are read, so that the whole
  // descriptor set is checked before any directory is.
  struct Tree {
    uint32_t root_extent;
    uint32_t root_size;
    bool primary;
    uint8_t index;  // the primary tree, the first descriptor's, is 0
  };

  // A primary or supplementary descriptor: the volume's size (of the first), the path tables'
  // sectors and the tree's root.
  void ReadVolumeDescriptor(const uint8_t* descriptor, uint32_t lba, bool first);
  void ReadTree(const Tree& tree);
  // The records of one directory; returns its folders, in order.
  std::vector<PendingDirectory> ReadDirectory(const Tree& tree, const PendingDirectory& directory);
  // The records of the directory's sector `s` (0 for its first).
  void ReadDirectorySector(const Tree& tree, const PendingDirectory& directory, uint32_t s,
                           std::vector<PendingDirectory>& children);
  // A record that names a file or a folder (not the directory itself or its parent).
  void AddNamedRecord(const Tree& tree, const PendingDirectory& directory, const uint8_t* record,
                      RecordPlace place, std::vector<PendingDirectory>& children);

  DiscImage& image_;
  FileSystem& fs_;
  std::vector<Tree> trees_;
  // Directories that overlap each other could make the walk read the image over and over; a
  // crafted tree could hold paths whose bytes grow with the square of its depth.
  const uint64_t max_directory_sectors_;
  // Running totals over every tree, not reset between them.
  uint64_t directory_sectors_ = 0;
  size_t path_bytes_ = 0;
};

void FileSystem::Reader::ReadDescriptors() {
  // The system area, sectors 0 to 15, counts as used though nothing here reads it.
  fs_.used_.push_back({0, kFirstDescriptor});
  for (uint32_t n = 0; n < kMaxDescriptors; ++n) {
    const uint32_t lba = kFirstDescriptor + n;
    uint8_t descriptor[kForm1DataSize];
    std::memcpy(descriptor, image_.ReadSector(lba).data, kForm1DataSize);
    if (std::memcmp(descriptor + 1, "CD001", 5) != 0) {
      if (n == 0) {
        throw DiscError(image_.At(lba) +
                        "the volume descriptor is not \"CD001\": no ISO 9660 "
                        "file system");
      }
      throw DiscError(image_.At(lba) +
                      "the volume descriptor is not \"CD001\" (no terminator "
                      "after the descriptors before it)");
    }
    const uint8_t type = descriptor[0];
    // Tree 0 must be the primary tree: PathOf looks up its paths in entries_, and the volume size
    // is taken from this descriptor.
    if (n == 0 && type != kDescriptorPrimary) {
      throw DiscError(image_.At(lba) + "the first volume descriptor is not the primary one");
    }
    // Recorded before the type is looked at, so the terminator and descriptors of types not read
    // here count as used as well.
    fs_.used_.push_back({lba, 1});
    if (type == kDescriptorTerminator) return;
    if (type == kDescriptorPrimary || type == kDescriptorSupplementary) {
      ReadVolumeDescriptor(descriptor, lba, n == 0);
    }
  }
  // Reached after sectors 16 to 79 without a terminator.
  throw DiscError(image_.At(kFirstDescriptor + kMaxDescriptors - 1) +
                  "no volume descriptor set terminator");
}

void FileSystem::Reader::ReadVolumeDescriptor(const uint8_t* descriptor, uint32_t lba, bool first) {
  const uint16_t block_size = static_cast<uint16_t>(descriptor[128] | descriptor[129] << 8);
  if (block_size != kForm1DataSize) {
    throw DiscError(image_.At(lba) + "logical blocks of " + std::to_string(block_size) +
                    " bytes; only 2048 are read");
  }
  // Every descriptor read here is remembered, because PatchRecords must write a new volume size
  // into each of them.
  fs_.volume_descriptors_.push_back(lba);
  if (first) fs_.volume_space_size_ = GetLittle32(descriptor + kDescriptorVolumeSpaceSize);
  const uint32_t path_table_sectors = SectorsFor(GetLittle32(descriptor + 132));
  // Two little-endian tables and two big-endian ones, each position stored in its table's own byte
  // order. A position of 0 means that the copy is absent.
  for (uint32_t at : {GetLittle32(descriptor + 140), GetLittle32(descriptor + 144),
                      GetBig32(descriptor + 148), GetBig32(descriptor + 152)}) {
    if (at != 0 && path_table_sectors != 0) fs_.used_.push_back({at, path_table_sectors});
  }
  // The root's directory record is embedded in the descriptor, at byte 156.
  const uint8_t* root = descriptor + 156;
  if (root[0] < kRecordMinimum) {
    throw DiscError(image_.At(lba) + "the root directory record is broken");
  }
  const auto tree = static_cast<uint8_t>(trees_.size());
  trees_.push_back({GetLittle32(root + kRecordExtent), GetLittle32(root + kRecordSize),
                    descriptor[0] == kDescriptorPrimary, tree});
  fs_.records_.push_back({GetLittle32(root + kRecordExtent),
                          GetLittle32(root + kRecordSize),
                          {lba, 156},
                          true,
                          tree,
                          kNoPath});
}

// Uses an explicit stack instead of recursion, so nesting costs no call depth. The visited set
// belongs to one tree, which lets two trees share a directory without being taken for a loop.
void FileSystem::Reader::ReadTree(const Tree& tree) {
  std::unordered_set<uint32_t> visited;
  std::vector<PendingDirectory> pending{{tree.root_extent, tree.root_size, "", 0}};
  while (!pending.empty()) {
    // Moved out before the children are inserted, since the insertion may reallocate the stack.
    const PendingDirectory directory = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(directory.extent).second) {
      throw DiscError(image_.At(directory.extent) + "directory loop: the folder \"" +
                      Shown(directory) + "\" points at a directory already read");
    }
    std::vector<PendingDirectory> children = ReadDirectory(tree, directory);
    // Children in the order of the directory: the stack takes them last first.
    pending.insert(pending.end(), std::make_move_iterator(children.rbegin()),
                   std::make_move_iterator(children.rend()));
  }
}

std::vector<PendingDirectory> FileSystem::Reader::ReadDirectory(const Tree& tree,
                                                                const PendingDirectory& directory) {
  const uint32_t sectors = SectorsFor(directory.size);
  // Compared by subtraction, because extent + sectors could wrap in 32 bits: 0xFFFFFFF0 + 32 gives
  // 16. The first test keeps the subtraction from going below zero.
  if (directory.extent >= image_.SectorCount() ||
      sectors > image_.SectorCount() - directory.extent) {
    throw DiscError(image_.At(directory.extent) + "the directory \"" + Shown(directory) + "\" (" +
                    std::to_string(sectors) + " sectors) runs past the end of the image (" +
                    std::to_string(image_.SectorCount()) + " sectors)");
  }
  // The visited set only catches directories that start at the same sector; this sum catches those
  // that start apart but cover the same sectors.
  directory_sectors_ += sectors;
  if (directory_sectors_ > max_directory_sectors_) {
    throw DiscError(image_.At(directory.extent) + "the directories overlap each other");
  }
  fs_.used_.push_back({directory.extent, sectors});
  std::vector<PendingDirectory> children;
  for (uint32_t s = 0; s < sectors; ++s) ReadDirectorySector(tree, directory, s, children);
  return children;
}

void FileSystem::Reader::ReadDirectorySector(const Tree& tree, const PendingDirectory& directory,
                                             uint32_t s, std::vector<PendingDirectory>& children) {
  const uint32_t lba = directory.extent + s;
  uint8_t block[kForm1DataSize];
  std::memcpy(block, image_.ReadSector(lba).data, kForm1DataSize);
  // The last sector may be partly filled: a directory of 3000 bytes has a limit of 2048 in sector
  // 0 and 952 in sector 1.
  const uint32_t limit = std::min<uint32_t>(kForm1DataSize, directory.size - s * kForm1DataSize);
  uint32_t offset = 0;
  while (offset < limit) {
    const uint8_t* record = block + offset;
    const uint8_t length = record[0];
    if (length == 0) break;  // the rest of the sector is padding
    // The order of the tests matters: the name length at byte 32 is read only once the record is
    // known to hold 34 bytes and to end within the block. The minimum also guarantees that the
    // loop advances.
    if (length < kRecordMinimum || offset + length > kForm1DataSize ||
        kRecordName + record[kRecordNameLength] > length) {
      throw DiscError(image_.At(lba) + "broken directory record at byte " + std::to_string(offset) +
                      " of the directory \"" + Shown(directory) + "\"");
    }
    if (fs_.records_.size() >= kMaxRecords) {
      throw DiscError(image_.At(lba) + "more than " + std::to_string(kMaxRecords) +
                      " directory records: too many to be a CD's file system");
    }
    // A one-byte name of 0 stands for the directory itself and 1 for its parent. Neither becomes a
    // child, or the walk would meet its own folders again.
    const bool self_or_parent =
        record[kRecordNameLength] == 1 && (record[kRecordName] == 0 || record[kRecordName] == 1);
    if (!self_or_parent) {
      AddNamedRecord(tree, directory, record, {lba, offset}, children);
    } else if (record[kRecordName] == 0) {
      fs_.records_.push_back({GetLittle32(record + kRecordExtent),
                              GetLittle32(record + kRecordSize),
                              {lba, offset},
                              true,
                              tree.index,
                              kNoPath});
    }
    offset += length;
  }
}

void FileSystem::Reader::AddNamedRecord(const Tree& tree, const PendingDirectory& directory,
                                        const uint8_t* record, RecordPlace place,
                                        std::vector<PendingDirectory>& children) {
  const uint8_t name_length = record[kRecordNameLength];
  const uint32_t extent = GetLittle32(record + kRecordExtent);
  const uint32_t size = GetLittle32(record + kRecordSize);
  const bool is_directory = (record[kRecordFlags] & kFlagDirectory) != 0;
  std::string name(reinterpret_cast<const char*>(record + kRecordName), name_length);
  if (!tree.primary) {
    // A supplementary tree's names are UCS-2; they are only needed for paths of the primary
    // tree, so keep the low bytes as a readable stand-in.
    std::string narrow;
    // The names are big-endian, so the low byte is the second of each pair: 00 41 00 42 gives
    // "AB".
    for (size_t i = 1; i < name.size(); i += 2) narrow += name[i];
    name = narrow;
  }
  std::string path = directory.path + "/" + ShownName(name);
  // Counted before the path is stored anywhere, so the limit stops the growth rather than noticing
  // it afterwards.
  path_bytes_ += path.size();
  if (path_bytes_ > kMaxPathBytes) {
    throw DiscError(image_.At(place.sector) + "the paths of the directory tree take more than " +
                    std::to_string(kMaxPathBytes >> 20) + " MB: too many to be a CD's file system");
  }
  if (is_directory && directory.depth + 1 > kMaxDepth) {
    throw DiscError(image_.At(place.sector) + "the folder \"" + Shown(directory) +
                    "\" holds folders " + std::to_string(directory.depth + 1) +
                    " levels deep; at most " + std::to_string(kMaxDepth) + " are read");
  }
  uint32_t path_index = kNoPath;
  if (tree.primary) {
    // The index of the entry pushed further down; nothing may be added to entries_ in between.
    path_index = static_cast<uint32_t>(fs_.entries_.size());
  } else if (!is_directory) {
    path_index = static_cast<uint32_t>(fs_.other_paths_.size());
    fs_.other_paths_.push_back(path);
  }
  fs_.records_.push_back({extent, size, place, is_directory, tree.index, path_index});
  if (!is_directory && size > 0) fs_.used_.push_back({extent, SectorsFor(size), true});
  if (tree.primary) fs_.entries_.push_back(EntryOf(record, path, place));
  // Must stay last, as it moves the path away after the entry and the list of other paths have
  // taken their copies.
  if (is_directory) children.push_back({extent, size, std::move(path), directory.depth + 1});
}

FileSystem FileSystem::Read(DiscImage& image) {
  FileSystem fs;
  Reader reader(image, fs);
  // Has to run before ReadTrees, which walks only the roots collected here.
  reader.ReadDescriptors();
  reader.ReadTrees();
  return fs;
}

std::vector<PatchedSector> FileSystem::PatchRecords(DiscImage& image, const DiscEntry& entry,
                                                    uint32_t size, std::optional<uint32_t> extent,
                                                    uint32_t volume_size) const {
  const bool raw = image.Layout() == ImageLayout::kRaw;
  // Keyed by sector, so several records in one sector are edited in the same buffer instead of
  // overwriting each other's changes. The map also yields the sectors in ascending order.
  std::map<uint32_t, std::vector<uint8_t>> patched;
  // The user data of sector `lba` as it is to be written back.
  auto data = [&](uint32_t lba) -> uint8_t* {
    auto [it, added] = patched.try_emplace(lba);
    if (added) {
      if (raw) image.ReadSector(lba);  // a directory sector must be a data sector
      const uint8_t* sector = image.ReadRawSector(lba);
      it->second.assign(sector, sector + image.SectorSize());
    }
    // In a raw sector the user data begins after the header, and in Mode 2 after the subheader
    // too, so the mode byte of the copy decides. Other layouts start with the data itself.
    const int offset = !raw                           ? 0
                       : it->second[kModeOffset] == 1 ? kMode1DataOffset
                                                      : kMode2DataOffset;
    return it->second.data() + offset;
  };
  for (const RecordPlace& place : RecordsOf(entry)) {
    uint8_t* record = data(place.sector) + place.offset;
    PutBoth32(record + kRecordSize, size);
    // Without a new extent the file stays where it is and only its size changes.
    if (extent) PutBoth32(record + kRecordExtent, *extent);
  }
  if (volume_size != volume_space_size_) {
    for (uint32_t lba : volume_descriptors_) {
      PutBoth32(data(lba) + kDescriptorVolumeSpaceSize, volume_size);
    }
  }
  std::vector<PatchedSector> sectors;
  for (auto& [lba, bytes] : patched) {
    // Runs once per sector after all edits, since the EDC and parity cover the changed bytes.
    // Layouts other than raw skip it.
    if (raw) EncodeSector(bytes.data(), KindOf(bytes.data()));
    sectors.push_back({lba, std::move(bytes)});
  }
  return sectors;
}

}  // namespace binrepack::disc
