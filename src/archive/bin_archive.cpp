#include "archive/bin_archive.h"

#include <cstdio>

namespace binrepack {

namespace {

constexpr uint8_t kMetKind = 17;

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<BinEntry> ScanBinArchive(Stream& archive) {
  std::vector<BinEntry> entries;
  const int64_t limit = archive.Size() - kBinEntryHeaderSize;
  int64_t position = archive.Position();
  while (position < limit) {
    uint8_t header[kBinEntryHeaderSize];
    archive.ReadExact(header, sizeof header);
    BinEntry entry;
    entry.offset = static_cast<uint32_t>(position);
    entry.kind = header[0];
    entry.info = ReadLe16(header + 1);
    entry.size = ReadLe32(header + 4);
    entry.name = EntryFileName(static_cast<int32_t>(entries.size() + 1),
                               EntryExtension(entry.kind, entry.info));
    position += kBinEntryHeaderSize + static_cast<int64_t>(entry.size);
    archive.SetPosition(position);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string EntryFileName(int32_t index, const std::string& extension) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%.5d", static_cast<int>(index));
  return std::string(digits) + "." + extension;
}

bool IsCompressedEntry(uint8_t kind, uint16_t info) {
  return kind == kCompressedKind && info < kFirstRawInfo;
}

std::string EntryExtension(uint8_t kind, uint16_t info) {
  if (IsCompressedEntry(kind, info)) return "tim";
  if (kind == kMetKind) return "met";
  return std::to_string(kind);
}

}  // namespace binrepack
