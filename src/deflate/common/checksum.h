// The checksums of the codec's data: CRC-32 (reflected, polynomial 0xEDB88320) and Adler-32,
// and the choice between them that a codec call runs over every byte it reads or writes.
#pragma once

#include <cstdint>

#include "deflate/codec.h"

namespace binrepack {

// The 256-entry table of the reflected CRC-32 (polynomial 0xEDB88320).
struct Crc32TableType {
  uint32_t values[256];
};
constexpr Crc32TableType MakeCrc32Table() {
  Crc32TableType table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table.values[n] = c;
  }
  return table;
}
inline constexpr Crc32TableType kCrc32TableData = MakeCrc32Table();
inline constexpr const uint32_t (&Crc32Table)[256] = kCrc32TableData.values;

// register = Crc32Table[(register ^ b) & 0xFF] ^ (register >> 8) for each byte; no start
// value and no final complement. A count of 0 or less changes nothing.
void Crc32Update(uint32_t& crc, const void* buffer, int32_t count);
// Adler-32 of the bytes, continuing from `adler`. A count of 0 or less changes nothing.
void Adler32Update(uint32_t& adler, const void* buffer, int32_t count);

enum class ChecksumKind : uint8_t { kCrc32, kAdler32 };

// One running checksum of either kind: CRC-32 starts at 0xFFFFFFFF and is complemented at the
// end; Adler-32 starts at 1 and is taken as it stands.
class Checksum {
 public:
  explicit Checksum(ChecksumKind kind)
      : kind_(kind), register_(kind == ChecksumKind::kCrc32 ? 0xFFFFFFFFu : 1u) {}
  // The kind that a codec call's option bits choose (kOptAdler32, else CRC-32).
  static ChecksumKind KindOf(int32_t options) {
    return (options & kOptAdler32) ? ChecksumKind::kAdler32 : ChecksumKind::kCrc32;
  }

  void Update(const void* buffer, int32_t count) {
    if (kind_ == ChecksumKind::kCrc32) {
      Crc32Update(register_, buffer, count);
    } else {
      Adler32Update(register_, buffer, count);
    }
  }
  // The checksum of every byte given so far.
  uint32_t Value() const { return kind_ == ChecksumKind::kCrc32 ? ~register_ : register_; }
  ChecksumKind Kind() const { return kind_; }

 private:
  ChecksumKind kind_;
  uint32_t register_;
};

}  // namespace binrepack
