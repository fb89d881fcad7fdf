// Raw CD-ROM sectors: layout, the error detection code (EDC) and the P and Q parity (ECC).
#pragma once

#include <cstddef>
#include <cstdint>

namespace binrepack::disc {

// A raw sector as the drive reads it: sync, header, user data and its checks.
constexpr int kRawSectorSize = 2352;
// The user data of a Mode 1 or Mode 2 Form 1 sector, and a sector of a plain 2048-byte image.
constexpr int kForm1DataSize = 2048;
// The user data of a Mode 2 Form 2 sector.
constexpr int kForm2DataSize = 2324;
// Sectors before logical sector 0 on the disc (the two-second lead-in of addresses).
constexpr uint32_t kAddressOffset = 150;

// Byte positions inside a raw sector.
constexpr int kHeaderOffset = 12;  // minute, second, frame (BCD), mode
constexpr int kModeOffset = 15;
constexpr int kSubheaderOffset = 16;  // Mode 2: file, channel, submode, coding, twice
constexpr int kSubmodeOffset = 18;
constexpr int kMode1DataOffset = 16;
constexpr int kMode2DataOffset = 24;

// Submode bits of the XA subheader.
constexpr uint8_t kSubmodeEndOfRecord = 0x01;
constexpr uint8_t kSubmodeForm2 = 0x20;
constexpr uint8_t kSubmodeEndOfFile = 0x80;

// The twelve bytes that open every data sector: 00, ten times FF, 00.
bool HasSync(const uint8_t* sector);
void WriteSync(uint8_t* sector);

// The header's address: logical sector `lba` is at minute:second:frame lba + 150, in BCD.
void WriteAddress(uint8_t* sector, uint32_t lba);

// What a raw sector holds, from its mode byte and, for Mode 2, its submode.
enum class SectorKind { kNotData, kMode1, kMode2Form1, kMode2Form2 };
SectorKind KindOf(const uint8_t* sector);

// The EDC: CRC-32 of polynomial x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, bits taken
// least significant first, starting from 0, no final inversion.
uint32_t Edc(const uint8_t* data, size_t size);

// Fills the EDC and, for Mode 1 and Form 1, the P and Q parity of a raw sector whose sync,
// header, subheader and user data are in place. A Form 2 sector gets its EDC only, and only
// when `form2_edc` is true (a Form 2 sector may carry 0 there, meaning no EDC).
void EncodeSector(uint8_t* sector, SectorKind kind, bool form2_edc = true);

// What is wrong with a raw sector's checks.
// kFaultMode: a mode byte other than 0, 1 and 2, or a Mode 0 sector whose bytes after the header
// are not all zero (Mode 0 is an empty sector, with nothing to check).
enum SectorFault : unsigned {
  kFaultNone = 0,
  kFaultEdc = 1,
  kFaultEcc = 2,
  kFaultSync = 4,
  kFaultMode = 8,
};
// Checks the mode, the EDC and the parity of a data sector (a Form 2 sector whose EDC is 0 has
// none).
unsigned CheckSector(const uint8_t* sector);

}  // namespace binrepack::disc
