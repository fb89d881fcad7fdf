// EDC and parity of raw sectors, against values worked out by a second computation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "disc/edc.h"
#include "disc/files.h"
#include "disc/image.h"
#include "disc/sector.h"
#include "disc_fixture.h"

namespace binrepack::disc {
namespace {

using testing::HavePython;
using testing::OracleScript;
using testing::Q;
using testing::Shell;

// Checks the encoding and checking of raw CD sectors against values from a separate Python
// computation. TestSector builds each sector from a Vector's mode, submode and fill, EncodeSector
// adds EDC and parity, and the tests compare these with the vector or corrupt a byte and expect
// CheckSector to notice. An empty parity string marks Form 2, which has an EDC but no parity, and
// the tests branch on it. The script builds the same sectors, so a change to TestSector needs the
// same change there.
struct Vector {
  const char* name;
  int mode;
  uint8_t submode;
  bool patterned;
  uint32_t edc;
  const char* parity;  // P then Q parity in hexadecimal; empty for Form 2
};

// Made by sector_oracle.py (its "vectors" command), which computes them its own way.
const Vector kVectors[] = {
#include "sector_vectors.inc"
};

// The same sector as sector_oracle.py's test_sector.
std::vector<uint8_t> TestSector(const Vector& v) {
  // The pattern goes in first, since sync, address, mode and subheader must overwrite it.
  std::vector<uint8_t> s(kRawSectorSize, 0);
  if (v.patterned) {
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>((i * 7 + 3) % 256);
  }
  WriteSync(s.data());
  WriteAddress(s.data(), 16);
  s[kModeOffset] = static_cast<uint8_t>(v.mode);
  if (v.mode == 2) {
    // The subheader is stored twice, at bytes 16 and 20, with the submode as the third byte of
    // each copy.
    for (int i : {16, 20}) {
      s[i] = s[i + 1] = s[i + 3] = 0;
      s[i + 2] = v.submode;
    }
  }
  return s;
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 15];
  }
  return text;
}

// The EDC one bit at a time, straight from the polynomial's definition (reflected: bits taken
// least significant first, register starting at 0, no final inversion).
uint32_t EdcBitByBit(const uint8_t* data, size_t size) {
  uint32_t edc = 0;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool one = ((edc ^ (data[i] >> bit)) & 1) != 0;
      edc >>= 1;
      if (one) edc ^= 0xD8018001;
    }
  }
  return edc;
}

// x^e modulo P in the plain bit order (bit 31 is x^31).
uint64_t PowerOfXModP(int e) {
  constexpr uint64_t kP = 0x18001801B;  // x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1
  uint64_t r = 1;
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    if (r >> 32) r ^= kP;
  }
  return r;
}

uint64_t Reflect(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

TEST(Edc, FoldingConstantsAreTheirPowersOfX) {
  for (const EdcFoldConstant& k :
       {kEdcFold512Low, kEdcFold512High, kEdcFold128Low, kEdcFold128High, kEdcFold64}) {
    EXPECT_EQ(k.value, Reflect(PowerOfXModP(k.exponent), 32) << 1) << "x^" << k.exponent;
  }
  EXPECT_EQ(kEdcFold512Low.exponent, 4 * 128 + 32);
  EXPECT_EQ(kEdcFold512High.exponent, 4 * 128 - 32);
  EXPECT_EQ(kEdcFold128Low.exponent, 128 + 32);
  EXPECT_EQ(kEdcFold128High.exponent, 128 - 32);
  EXPECT_EQ(kEdcFold64.exponent, 64);
  EXPECT_EQ(kEdcPolynomialReflected33, Reflect(0x18001801B, 33));
  // floor(x^64 / P) by long division over GF(2).
  uint64_t quotient = 0;
  unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
  for (int shift = 32; shift >= 0; --shift) {
    if ((rest >> (32 + shift)) & 1) {
      rest ^= static_cast<unsigned __int128>(0x18001801B) << shift;
      quotient |= uint64_t{1} << shift;
    }
  }
  EXPECT_EQ(kEdcBarrettQuotient, Reflect(quotient, 33));
}

// Every length up to a whole raw sector and past it, from several starting points and
// registers, on random bytes: the tables, the fold (where the processor has it) and the EDC the
// sectors use agree with the bit-by-bit register.
TEST(Edc, TablesAndFoldMatchTheBitByBitRegister) {
  std::mt19937 random(31);
  std::vector<uint8_t> data(kRawSectorSize + 64);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  const bool fold = EdcCanFold();
  for (size_t start : {0u, 1u, 7u, 16u}) {
    for (size_t size = 0; size + start <= data.size(); ++size) {
      const uint8_t* p = data.data() + start;
      const uint32_t expected = EdcBitByBit(p, size);
      ASSERT_EQ(EdcByTables(0, p, size), expected) << start << "+" << size;
      ASSERT_EQ(Edc(p, size), expected) << start << "+" << size;
      if (fold) {
        ASSERT_EQ(EdcByFolding(0, p, size), expected) << start << "+" << size;
      }
    }
  }
  // From a register other than 0: the first part's register carries into the second.
  for (size_t split : {0u, 5u, 64u, 100u, 2000u}) {
    const uint32_t expected = EdcBitByBit(data.data(), data.size());
    const uint32_t first = EdcByTables(0, data.data(), split);
    EXPECT_EQ(EdcByTables(first, data.data() + split, data.size() - split), expected) << split;
    if (fold) {
      EXPECT_EQ(EdcByFolding(first, data.data() + split, data.size() - split), expected) << split;
    }
  }
  if (!fold) GTEST_SKIP() << "no carry-less multiply on this processor: the tables alone checked";
}

// Random sectors of each kind, encoded and then damaged at one random byte of their user data:
// the EDC the sector checks use sees each damage, as the bit-by-bit register does.
TEST(Edc, RandomSectorsOfEachKind) {
  std::mt19937 random(2048);
  struct Kind {
    int mode;
    uint8_t submode;
    size_t from, end;  // the EDC's range
  } const kinds[] = {{1, 0, 0, 2064}, {2, 0, 16, 2072}, {2, kSubmodeForm2, 16, 2348}};
  for (const Kind& kind : kinds) {
    for (int round = 0; round < 50; ++round) {
      std::vector<uint8_t> s(kRawSectorSize);
      for (auto& b : s) b = static_cast<uint8_t>(random());
      WriteSync(s.data());
      WriteAddress(s.data(), static_cast<uint32_t>(random() % 300000));
      s[kModeOffset] = static_cast<uint8_t>(kind.mode);
      if (kind.mode == 2) {
        for (int i : {16, 20}) s[i + 2] = static_cast<uint8_t>(kind.submode | (s[i + 2] & 0x1F));
      }
      EncodeSector(s.data(), KindOf(s.data()));
      ASSERT_EQ(CheckSector(s.data()), kFaultNone);
      const uint8_t* at_edc = s.data() + kind.end;
      const uint32_t stored = uint32_t{at_edc[0]} | uint32_t{at_edc[1]} << 8 |
                              uint32_t{at_edc[2]} << 16 | uint32_t{at_edc[3]} << 24;
      ASSERT_EQ(stored, EdcBitByBit(s.data() + kind.from, kind.end - kind.from));
      // A byte of the user data, so that the sector stays of its kind.
      const size_t at = kMode2DataOffset + random() % (kind.end - kMode2DataOffset);
      s[at] ^= static_cast<uint8_t>(1 + random() % 255);
      EXPECT_NE(CheckSector(s.data()) & kFaultEdc, 0u) << kind.mode << " at " << at;
    }
  }
}

TEST(SectorChecks, MatchTheIndependentComputation) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto s = TestSector(v);
    // Sector 16 is frame 16 + 150 = 166 on the disc, or 00:02:16, written in BCD.
    EXPECT_EQ(s[12], 0x00);
    EXPECT_EQ(s[13], 0x02);
    EXPECT_EQ(s[14], 0x16);
    EncodeSector(s.data(), KindOf(s.data()));
    // The EDC follows the data: 16 + 2048 in Mode 1, 24 + 2324 in Form 2 and 24 + 2048 in Form 1.
    const int edc_at = v.mode == 1 ? 2064 : std::string(v.parity).empty() ? 2348 : 2072;
    const uint32_t edc = uint32_t{s[edc_at]} | uint32_t{s[edc_at + 1]} << 8 |
                         uint32_t{s[edc_at + 2]} << 16 | uint32_t{s[edc_at + 3]} << 24;
    EXPECT_EQ(edc, v.edc);
    if (*v.parity) {
      // 172 bytes of P parity and 104 of Q fill the sector from 2076 to its end at 2352.
      EXPECT_EQ(Hex(s.data() + 2076, 276), v.parity);
    }
    EXPECT_EQ(CheckSector(s.data()), kFaultNone);
  }
}

// The checked-in values are what the script prints today.
TEST(SectorChecks, VectorsComeFromTheScript) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  const auto run = Shell("python3 " + Q(OracleScript()) + " vectors");
  ASSERT_EQ(run.status, 0) << run.out;
  const auto inc = testing::ReadFileText(OracleScript().parent_path() / "sector_vectors.inc");
  EXPECT_EQ(run.out, inc);
}

TEST(SectorChecks, EveryCorruptedByteIsFound) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto good = TestSector(v);
    EncodeSector(good.data(), KindOf(good.data()));
    const bool form2 = !*v.parity;
    // Header (Mode 1 only: Mode 2 checks leave it out), subheader, data, EDC and parity.
    std::vector<int> positions = {100, 1000, 2047 + 24, 2072, 2300};
    // Byte 13 is in the address, and byte 17 is in the first copy of the subheader.
    positions.push_back(v.mode == 1 ? 13 : 17);
    for (int at : positions) {
      if (form2 && at >= 2348) continue;
      auto bad = good;
      // Flipping a bit guarantees a different byte, whatever was there.
      bad[at] ^= 0x10;
      EXPECT_NE(CheckSector(bad.data()), kFaultNone) << "byte " << at;
    }
    auto no_sync = good;
    no_sync[5] = 0;
    // Only the sync is broken, so no EDC or parity error may be reported with it.
    EXPECT_EQ(CheckSector(no_sync.data()), kFaultSync);
  }
}

TEST(SectorChecks, Form2WithoutEdcStaysWithout) {
  Vector v{"form2", 2, 0x28, true, 0, ""};
  auto s = TestSector(v);
  EncodeSector(s.data(), SectorKind::kMode2Form2, false);
  EXPECT_EQ(s[2348] | s[2349] | s[2350] | s[2351], 0);
  EXPECT_EQ(CheckSector(s.data()), kFaultNone);  // no EDC, nothing to disagree with
  s[500] ^= 1;
  EXPECT_EQ(CheckSector(s.data()), kFaultNone);
  // The EDC is computed over the data as it now is, flipped bit included, so the sector checks out
  // until the next flip.
  EncodeSector(s.data(), SectorKind::kMode2Form2, true);
  EXPECT_EQ(CheckSector(s.data()), kFaultNone);
  s[500] ^= 1;
  EXPECT_EQ(CheckSector(s.data()), kFaultEdc);
}

// An image checked on several threads gives the report of one thread: bad sectors on both sides
// of the batches' borders, a run without sync followed by data (bad) that crosses a border, and
// the sectors without sync at the end of a bare image (taken as audio, not counted).
TEST(ParallelSectorChecks, ReportIsTheSameOnOneThreadAndOnMany) {
  constexpr uint32_t kSectors = 1300;
  std::vector<uint8_t> iso(size_t{kSectors} * kForm1DataSize);
  for (size_t i = 0; i < iso.size(); ++i) iso[i] = static_cast<uint8_t>(i * 13 + i / 2048);
  std::vector<uint8_t> raw = testing::ToRaw(iso, 2, [](uint32_t lba) -> uint8_t {
    return lba % 3 == 0 ? 0x20 : 0x08;  // every third sector Form 2
  });
  auto at = [&raw](uint32_t lba) { return raw.data() + size_t{lba} * kRawSectorSize; };
  for (uint32_t lba : {7u, 255u, 256u, 767u, 1024u}) at(lba)[100] ^= 0x40;
  at(300)[kRawSectorSize - 1] ^= 1;                                        // parity only
  std::memset(at(33) + kRawSectorSize - 4, 0, 4);                          // Form 2 without EDC
  for (uint32_t lba = 510; lba < 515; ++lba) std::memset(at(lba), 0, 12);  // no sync
  for (uint32_t lba = 1250; lba < kSectors; ++lba) std::memset(at(lba), 0, 12);
  testing::TempDir dir;
  const auto path = dir / "bare.bin";
  testing::WriteFileBytes(path, raw);

  DiscImage one = DiscImage::Open(path);
  const SectorReport alone = VerifySectors(one, 1);
  std::vector<uint32_t> bad;
  for (const BadSector& b : alone.bad) bad.push_back(b.sector);
  EXPECT_EQ(bad, (std::vector<uint32_t>{7, 255, 256, 300, 510, 511, 512, 513, 514, 767, 1024}));
  EXPECT_EQ(alone.audio_from, 1250u);
  EXPECT_EQ(alone.form2_without_edc, 1u);
  for (int jobs : {2, 8}) {
    DiscImage image = DiscImage::Open(path);
    const SectorReport report = VerifySectors(image, jobs);
    ASSERT_EQ(report.bad.size(), alone.bad.size()) << jobs;
    for (size_t i = 0; i < report.bad.size(); ++i) {
      EXPECT_EQ(report.bad[i].sector, alone.bad[i].sector) << jobs;
      EXPECT_EQ(report.bad[i].faults, alone.bad[i].faults) << jobs;
      EXPECT_EQ(report.bad[i].mode, alone.bad[i].mode) << jobs;
    }
    EXPECT_EQ(report.sectors, alone.sectors);
    EXPECT_EQ(report.mode1, alone.mode1);
    EXPECT_EQ(report.form1, alone.form1);
    EXPECT_EQ(report.form2, alone.form2);
    EXPECT_EQ(report.form2_without_edc, alone.form2_without_edc);
    EXPECT_EQ(report.empty, alone.empty);
    EXPECT_EQ(report.audio_from, alone.audio_from);
  }
}

TEST(SectorAddress, IsBcdMinuteSecondFrame) {
  uint8_t s[kRawSectorSize] = {};
  WriteAddress(s, 0);
  EXPECT_EQ(Hex(s + 12, 3), "000200");
  // This is 12:34:56 in frames, less the 150 frames that lie before sector 0.
  WriteAddress(s, 4500 * 12 + 75 * 34 + 56 - 150);
  EXPECT_EQ(Hex(s + 12, 3), "123456");
}

}  // namespace
}  // namespace binrepack::disc
