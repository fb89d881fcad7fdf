#include "disc/sector.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace binrepack::disc {

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1: `times_alpha[x]` is x times
// alpha (= 2), `over_alpha_plus_one[x]` is x divided by alpha + 1.
struct GaloisTables {
  std::array<uint8_t, 256> times_alpha{};
  std::array<uint8_t, 256> over_alpha_plus_one{};
};

constexpr GaloisTables MakeGaloisTables() {
  GaloisTables tables{};
  for (int i = 0; i < 256; ++i) {
    const int doubled = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
    tables.times_alpha[i] = static_cast<uint8_t>(doubled);
    tables.over_alpha_plus_one[static_cast<uint8_t>(i ^ doubled)] = static_cast<uint8_t>(i);
  }
  return tables;
}

constexpr GaloisTables kGalois = MakeGaloisTables();

// Times alpha, without a table, so that the loops below run on many bytes at once.
inline uint8_t TimesAlpha(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1D : 0));
}

// The parity of `count` Reed-Solomon code words taken a row at a time: `rows` holds, for each
// of the words' `length` data bytes, one byte per word (row r, word w at rows[r * count + w]).
// Each word's two parity bytes make it a code word of the product code (the sum of its bytes,
// and of its bytes weighted by descending powers of alpha, are zero); they go to
// parity[w] and parity[w + count].
template <int kCount>
void RowParity(const uint8_t* rows, int length, uint8_t* parity) {
  uint8_t a[kCount] = {};
  uint8_t b[kCount] = {};
  for (int r = 0; r < length; ++r) {
    const uint8_t* row = rows + r * kCount;
    for (int w = 0; w < kCount; ++w) {
      b[w] ^= row[w];
      a[w] = TimesAlpha(a[w] ^ row[w]);
    }
  }
  for (int w = 0; w < kCount; ++w) {
    const uint8_t p = kGalois.over_alpha_plus_one[TimesAlpha(a[w]) ^ b[w]];
    parity[w] = p;
    parity[w + kCount] = p ^ b[w];
  }
}

// The Q code words run diagonally: word w takes its k-th byte at
// (w / 2) * 86 + w % 2 + 88 * k, modulo the 2236 bytes of header, data and P parity. Words 2j
// and 2j + 1 take the two bytes of one pair, and seen as 26 rows of 43 pairs (86 bytes), the
// pair of step k is the one of column k in row (j + k) mod 26.
constexpr int kQWords = 52;
constexpr int kQLength = 43;
constexpr int kQPairRows = 26;
constexpr int kRowBytes = 86;

// P parity: 86 words of 24 bytes over the header and the 2064 bytes from it on; Q parity: 52
// words of 43 bytes over those and the P parity.
constexpr int kPOffset = 2076;
constexpr int kQOffset = 2248;
constexpr int kParityEnd = 2352;

void ComputeEcc(uint8_t* sector) {
  // P: 86 words of 24 bytes, the columns of the 2064 bytes from the header on, whose rows of
  // 86 bytes lie one after the other.
  RowParity<86>(sector + kHeaderOffset, 24, sector + kPOffset);
  // Q: 52 words of 43 bytes over those and the P parity, gathered into rows first.
  uint8_t rows[kQLength * kQWords];
  const uint8_t* data = sector + kHeaderOffset;
  for (int k = 0; k < kQLength; ++k) {
    uint8_t* row = rows + k * kQWords;
    const uint8_t* column = data + 2 * k;
    const int shift = k % kQPairRows;
    // Rows shift .. 25, then 0 .. shift - 1.
    for (int j = 0; j < kQPairRows - shift; ++j) {
      std::memcpy(row + 2 * j, column + kRowBytes * (j + shift), 2);
    }
    for (int j = kQPairRows - shift; j < kQPairRows; ++j) {
      std::memcpy(row + 2 * j, column + kRowBytes * (j + shift - kQPairRows), 2);
    }
  }
  RowParity<kQWords>(rows, kQLength, sector + kQOffset);
}

// Mode 2 parity is computed with the four header bytes taken as zero.
void ComputeEccWithoutHeader(uint8_t* sector) {
  uint8_t header[4];
  std::memcpy(header, sector + kHeaderOffset, 4);
  std::memset(sector + kHeaderOffset, 0, 4);
  ComputeEcc(sector);
  std::memcpy(sector + kHeaderOffset, header, 4);
}

void PutLittle32(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLittle32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Where a kind's EDC range ends (the EDC is stored right after it) and where it starts.
constexpr int kMode1EdcEnd = 2064;
constexpr int kForm1EdcEnd = 2072;
constexpr int kForm2EdcEnd = 2348;

uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | (value % 10)); }

}  // namespace

bool HasSync(const uint8_t* sector) { return std::memcmp(sector, kSync, sizeof kSync) == 0; }

void WriteSync(uint8_t* sector) { std::memcpy(sector, kSync, sizeof kSync); }

void WriteAddress(uint8_t* sector, uint32_t lba) {
  const uint32_t address = lba + kAddressOffset;
  sector[kHeaderOffset] = Bcd(address / (60 * 75));
  sector[kHeaderOffset + 1] = Bcd(address / 75 % 60);
  sector[kHeaderOffset + 2] = Bcd(address % 75);
}

SectorKind KindOf(const uint8_t* sector) {
  switch (sector[kModeOffset]) {
    case 1:
      return SectorKind::kMode1;
    case 2:
      return (sector[kSubmodeOffset] & kSubmodeForm2) ? SectorKind::kMode2Form2
                                                      : SectorKind::kMode2Form1;
    default:
      return SectorKind::kNotData;
  }
}

void EncodeSector(uint8_t* sector, SectorKind kind, bool form2_edc) {
  switch (kind) {
    case SectorKind::kMode1:
      PutLittle32(sector + kMode1EdcEnd, Edc(sector, kMode1EdcEnd));
      std::memset(sector + kMode1EdcEnd + 4, 0, 8);
      ComputeEcc(sector);
      break;
    case SectorKind::kMode2Form1:
      PutLittle32(sector + kForm1EdcEnd,
                  Edc(sector + kSubheaderOffset, kForm1EdcEnd - kSubheaderOffset));
      ComputeEccWithoutHeader(sector);
      break;
    case SectorKind::kMode2Form2:
      PutLittle32(sector + kForm2EdcEnd,
                  form2_edc ? Edc(sector + kSubheaderOffset, kForm2EdcEnd - kSubheaderOffset) : 0);
      break;
    case SectorKind::kNotData:
      break;
  }
}

unsigned CheckSector(const uint8_t* sector) {
  if (!HasSync(sector)) return kFaultSync;
  const SectorKind kind = KindOf(sector);
  unsigned faults = kFaultNone;
  uint8_t copy[kRawSectorSize];
  switch (kind) {
    case SectorKind::kNotData: {
      if (sector[kModeOffset] != 0) return kFaultMode;
      const uint8_t* rest = sector + kModeOffset + 1;
      const uint8_t* end = sector + kRawSectorSize;
      if (std::any_of(rest, end, [](uint8_t b) { return b != 0; })) return kFaultMode;
      break;
    }
    case SectorKind::kMode2Form2: {
      const uint32_t stored = GetLittle32(sector + kForm2EdcEnd);
      if (stored != 0 &&
          stored != Edc(sector + kSubheaderOffset, kForm2EdcEnd - kSubheaderOffset)) {
        faults |= kFaultEdc;
      }
      break;
    }
    case SectorKind::kMode1:
    case SectorKind::kMode2Form1: {
      const bool mode1 = kind == SectorKind::kMode1;
      const uint32_t edc = mode1 ? Edc(sector, kMode1EdcEnd)
                                 : Edc(sector + kSubheaderOffset, kForm1EdcEnd - kSubheaderOffset);
      if (edc != GetLittle32(sector + (mode1 ? kMode1EdcEnd : kForm1EdcEnd))) faults |= kFaultEdc;
      // The parity of the bytes as they are: a damaged byte anywhere it covers shows.
      std::memcpy(copy, sector, kRawSectorSize);
      if (mode1) {
        ComputeEcc(copy);
      } else {
        ComputeEccWithoutHeader(copy);
      }
      if (std::memcmp(copy + kPOffset, sector + kPOffset, kParityEnd - kPOffset) != 0) {
        faults |= kFaultEcc;
      }
      break;
    }
  }
  return faults;
}

}  // namespace binrepack::disc
