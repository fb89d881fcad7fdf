// EDC and parity of raw sectors, against values worked out by a second computation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
