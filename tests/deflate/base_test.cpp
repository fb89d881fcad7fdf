/*
 * Checks the codec's shared base against fixed values, against zlib and against constants worked
 * out again here. The settings tests build a fresh DeflateHelper for each case, because a changed
 * length or option also turns the preset letter into '?' and would colour the next check. The
 * checksum tests go from known check values, through seeded random data cut in various ways, down
 * to the folding constants, which PowerOfXModP and Reflect rebuild by plain polynomial arithmetic.
 * The logger tests write in a TempDir and read the file back once the logger's scope has closed,
 * except where they look at buffering itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/temp_dir.h"
#include "common/zlib_oracle.h"
#include "deflate/common/base.h"
#include "deflate/common/checksum.h"
#include "deflate/common/crc32_fold.h"

namespace binrepack {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

TEST(DeflateHelper, Defaults) {
  DeflateHelper h;
  EXPECT_EQ(h.AmpleLength(), 8);
  EXPECT_EQ(h.ChainLength(), 32);
  EXPECT_EQ(h.MaxLazyLength(), 16);
  EXPECT_EQ(h.Options(), 15);
  EXPECT_EQ(h.WindowSize(), 32768);
  EXPECT_EQ(h.PKZipOption(), 'n');
  EXPECT_TRUE(h.LogFile().empty());
  EXPECT_FALSE(h.OnProgressStep());
  EXPECT_EQ(h.StreamSize(), 0);
  EXPECT_EQ(h.PartialSize(), 0);
  EXPECT_EQ(h.CompressedSize(), 0);
  EXPECT_EQ(h.NormalSize(), 0);
}

// Values below 4 are raised to 4, except -1, which is kept as it is. A setter that changes its
// value turns the preset letter from 'n' to '?'.
TEST(DeflateHelper, LengthSettersRaiseToFourAndMarkTuning) {
  using Setter = void (DeflateHelper::*)(int32_t);
  using Getter = int32_t (DeflateHelper::*)() const;
  // Member pointers let one loop put the three lengths through the same checks; a further length
  // with this rule needs just one more row.
  const std::pair<Setter, Getter> properties[] = {
      {&DeflateHelper::SetAmpleLength, &DeflateHelper::AmpleLength},
      {&DeflateHelper::SetChainLength, &DeflateHelper::ChainLength},
      {&DeflateHelper::SetMaxLazyLength, &DeflateHelper::MaxLazyLength}};
  for (const auto& [set, get] : properties) {
    for (int32_t value : {0, 1, 2, 3, -5}) {
      // A new helper per value makes sure that the '?' comes from this one call.
      DeflateHelper h;
      (h.*set)(value);
      EXPECT_EQ((h.*get)(), 4) << value;
      EXPECT_EQ(h.PKZipOption(), '?');
    }
    DeflateHelper h;
    (h.*set)(-1);
    EXPECT_EQ((h.*get)(), -1);
    (h.*set)(1000);
    EXPECT_EQ((h.*get)(), 1000);
    // Writing back the current value is no change, so the letter stays 'n'.
    DeflateHelper same;
    (same.*set)((same.*get)());
    EXPECT_EQ(same.PKZipOption(), 'n');
  }
}

// The default is 15, so setting 15 again keeps the letter, while 7 clears one bit and marks the
// helper as tuned.
TEST(DeflateHelper, OptionsMarkTuningOnlyOnChange) {
  DeflateHelper h;
  h.SetOptions(15);
  EXPECT_EQ(h.PKZipOption(), 'n');
  h.SetOptions(7);
  EXPECT_EQ(h.Options(), 7);
  EXPECT_EQ(h.PKZipOption(), '?');
}

// Sizes round up to a power of two, at least 1024 (1 gives 1024, 1025 gives 2048) and at most
// 32768, or 65536 with Deflate64. Zero stays zero. A negative size is not rounded by its
// magnitude: -2048 gives -1024.
TEST(DeflateHelper, WindowSizeRounding) {
  struct Case {
    int32_t value;
    bool deflate64;
    int32_t expected;
  };
  const Case cases[] = {{1, false, 1024},      {32767, false, 32768}, {32768, false, 32768},
                        {40000, false, 32768}, {40000, true, 65536},  {0, false, 0},
                        {1025, false, 2048},   {65536, true, 65536},  {-2048, false, -1024}};
  for (const auto& c : cases) {
    DeflateHelper h;
    if (c.deflate64) h.SetOptions(h.Options() | kOptDeflate64);
    // The letter is read after SetOptions, which may itself have changed it, so the comparison
    // below shows the effect of SetWindowSize alone.
    const char letter = h.PKZipOption();
    h.SetWindowSize(c.value);
    EXPECT_EQ(h.WindowSize(), c.expected) << c.value;
    EXPECT_EQ(h.PKZipOption(), letter);
  }
}

// A preset rewrites the low four option bits and keeps bit 5: from 0x29, '0' leaves 0x21 and the
// others give 0x2F. '0' and '2' leave the lengths at their defaults, and capital letters are
// stored in lower case.
TEST(DeflateHelper, Presets) {
  struct Case {
    char letter;
    int32_t options;
    int32_t ample, chain, lazy;
    char stored;
  };
  // Starting from Options 0x20 | 0x09 so that "kept" and "cleared" bits show.
  const Case cases[] = {{'0', 0x21, 8, 32, 16, '0'},     {'2', 0x2F, 8, 32, 16, '2'},
                        {'f', 0x2F, 4, 32, 6, 'f'},      {'n', 0x2F, 16, 32, 24, 'n'},
                        {'s', 0x2F, 4, 4, 4, 's'},       {'x', 0x2F, 64, 4096, 258, 'x'},
                        {'X', 0x2F, 64, 4096, 258, 'x'}, {'S', 0x2F, 4, 4, 4, 's'}};
  for (const auto& c : cases) {
    DeflateHelper h;
    // Besides setting the bits, this moves the letter away from 'n'. Without it the 'n' row would
    // ask for the letter already held, and its lengths 16 and 24 would not be applied.
    h.SetOptions(0x29);
    h.SetPKZipOption(c.letter);
    EXPECT_EQ(h.Options(), c.options) << c.letter;
    EXPECT_EQ(h.AmpleLength(), c.ample) << c.letter;
    EXPECT_EQ(h.ChainLength(), c.chain) << c.letter;
    EXPECT_EQ(h.MaxLazyLength(), c.lazy) << c.letter;
    EXPECT_EQ(h.PKZipOption(), c.stored) << c.letter;
  }
}

TEST(DeflateHelper, PresetsThatChangeNothing) {
  DeflateHelper fresh;
  fresh.SetPKZipOption('n');  // the letter is unchanged, so the 'n' lengths are not applied
  EXPECT_EQ(fresh.AmpleLength(), 8);
  EXPECT_EQ(fresh.MaxLazyLength(), 16);
  EXPECT_EQ(fresh.PKZipOption(), 'n');

  DeflateHelper tuned;
  tuned.SetChainLength(100);
  // An unknown letter is ignored: the '?' left by SetChainLength and the tuned length both stay.
  tuned.SetPKZipOption('q');
  EXPECT_EQ(tuned.PKZipOption(), '?');
  EXPECT_EQ(tuned.ChainLength(), 100);

  DeflateHelper zero;
  zero.SetPKZipOption('0');
  // From the default 15, preset '0' clears bits 1 to 3 and keeps bit 0.
  EXPECT_EQ(zero.Options(), 1);
}

// Each source setting differs from its default, so a field that Assign forgot would show up in the
// target.
TEST(DeflateHelper, AssignCopiesSettingsButKeepsResults) {
  DeflateHelper source;
  source.SetAmpleLength(100);
  source.SetChainLength(-1);
  source.SetMaxLazyLength(50);
  // Deflate64 has to be on before the window size is set, since without it 65536 would be cut to
  // 32768.
  source.SetOptions(kOptStored | kOptDeflate64);
  source.SetWindowSize(65536);
  source.SetPartialSize(77);
  source.SetStreamSize(-1);
  source.SetLogFile("log.txt");
  int called = 0;
  source.SetOnProgressStep([&](int32_t) { ++called; });
  source.SetCompressedSize(5);
  source.SetNormalSize(6);

  DeflateHelper target;
  // 11 and 12 differ from the source's 5 and 6 and from the initial 0, so both copying and
  // resetting the results would be noticed.
  target.SetCompressedSize(11);
  target.SetNormalSize(12);
  target.Assign(source);
  EXPECT_EQ(target.AmpleLength(), 100);
  EXPECT_EQ(target.ChainLength(), -1);
  EXPECT_EQ(target.MaxLazyLength(), 50);
  EXPECT_EQ(target.Options(), kOptStored | kOptDeflate64);
  EXPECT_EQ(target.WindowSize(), 65536);
  EXPECT_EQ(target.PartialSize(), 77);
  EXPECT_EQ(target.StreamSize(), -1);
  EXPECT_EQ(target.LogFile(), "log.txt");
  EXPECT_EQ(target.PKZipOption(), '?');
  ASSERT_TRUE(target.OnProgressStep());
  // The copied callback still refers to the local counter, so one call through the target raises
  // it to 1.
  target.OnProgressStep()(1);
  EXPECT_EQ(called, 1);
  EXPECT_EQ(target.CompressedSize(), 11);
  EXPECT_EQ(target.NormalSize(), 12);
}

// InflateError and DeflateError wrap their cause in a fixed sentence, CreateUnknown joins its two
// texts with a colon, and the internal errors pass their text through unchanged.
TEST(CodecErrors, Messages) {
  EXPECT_STREQ(InflateError("no more compressed data in stream [InBitStream.ReadBit]").what(),
               "Inflate error, possibly a corrupted compressed stream. (Internal cause: no more "
               "compressed data in stream [InBitStream.ReadBit])");
  EXPECT_STREQ(InflateError::CreateUnknown("a", "b").what(), "a: b");
  EXPECT_STREQ(DeflateError("x").what(), "Deflate error. (Internal cause: x)");
  EXPECT_STREQ(DeflateError::CreateUnknown("c", "d").what(), "c: d");
  EXPECT_STREQ(InternalInflateError("m").what(), "m");
  EXPECT_STREQ(PartSizedInflate().what(), "");
  EXPECT_STREQ(AbortProgress().what(), "");
  const Error* base = nullptr;
  InternalDeflateError internal("q");
  // Reading the text through the base pointer checks that the internal error derives from Error
  // and that a handler for Error sees the same message.
  base = &internal;
  EXPECT_STREQ(base->what(), "q");
}

// The terminating zero is left out, so "123456789" gives nine bytes.
std::vector<uint8_t> Ascii(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

TEST(Checksums, KnownValues) {
  const auto digits = Ascii("123456789");
  // Crc32Update works on the raw state: the caller starts it at all ones and inverts it at the
  // end. Adler-32 starts at 1 and needs no final step.
  uint32_t crc = 0xFFFFFFFF;
  Crc32Update(crc, digits.data(), 9);
  EXPECT_EQ(~crc, 0xCBF43926u);
  uint32_t adler = 1;
  Adler32Update(adler, digits.data(), 9);
  EXPECT_EQ(adler, 0x091E01DEu);

  // A count of zero or less must leave the state alone, whatever the state is.
  uint32_t unchanged = 0x12345678;
  Crc32Update(unchanged, digits.data(), 0);
  Crc32Update(unchanged, digits.data(), -3);
  Adler32Update(unchanged, digits.data(), 0);
  EXPECT_EQ(unchanged, 0x12345678u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

TEST(Checksums, SplitCallsMatchOneCallAndZlib) {
  std::vector<uint8_t> data(70001);
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  std::fill(data.begin(), data.begin() + 5000, 0xFF);  // worst case for the Adler sums
  const uint32_t zlib_crc = testing::ZlibCrc32(data);
  const uint32_t zlib_adler = testing::ZlibAdler32(data);
  // Steps of 2047, 2048 and 2049 end calls just before, on and just after a multiple of 2048, and
  // 70001 takes the data in one call. The last piece may be shorter: with step 5000 it is a single
  // byte.
  for (size_t step : {1u, 3u, 7u, 2047u, 2048u, 2049u, 5000u, 70001u}) {
    uint32_t crc = 0xFFFFFFFF, adler = 1;
    for (size_t at = 0; at < data.size(); at += step) {
      const auto n = static_cast<int32_t>(std::min(step, data.size() - at));
      Crc32Update(crc, data.data() + at, n);
      Adler32Update(adler, data.data() + at, n);
    }
    EXPECT_EQ(~crc, zlib_crc) << step;
    EXPECT_EQ(adler, zlib_adler) << step;
  }
  std::vector<uint8_t> ff(5000, 0xFF);
  uint32_t whole = 1, parts = 1;
  Adler32Update(whole, ff.data(), 5000);
  // 1 + 4095 + 904 = 5000, so the calls end at offsets 1 and 4096 and the second one starts at an
  // odd offset.
  Adler32Update(parts, ff.data(), 1);
  Adler32Update(parts, ff.data(), 4095);
  Adler32Update(parts, ff.data(), 904);
  EXPECT_EQ(whole, parts);
  EXPECT_EQ(whole, testing::ZlibAdler32(ff));
}

TEST(Checksums, CrcOfAnySizeAndAlignment) {
  std::vector<uint8_t> data(5000);
  std::mt19937 rng(8);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (int i = 0; i < 400; ++i) {
    // Starts from 0 to 63 vary the alignment, and sizes may be zero. The fixed seed makes a
    // failing pair come back on the next run.
    const size_t from = rng() % 64;
    const size_t size = rng() % (data.size() - from);
    const std::vector<uint8_t> slice(data.begin() + from, data.begin() + from + size);
    uint32_t crc = 0xFFFFFFFF;
    Crc32Update(crc, data.data() + from, static_cast<int32_t>(size));
    ASSERT_EQ(~crc, testing::ZlibCrc32(slice)) << from << "+" << size;
  }
}

// x^e modulo the CRC-32 polynomial, computed bit by bit over GF(2), in the plain (not
// reflected) bit order: bit 31 is x^31.
uint32_t PowerOfXModP(int e) {
  constexpr uint64_t kP = 0x104C11DB7;  // x^32 + x^26 + ... + 1
  uint64_t r = 1;
  for (int i = 0; i < e; ++i) {
    r <<= 1;
    // The remainder is below 2^32 before each shift, so one XOR with the polynomial is enough to
    // bring it back. For e = 32 the last shift gives 2^32, and the XOR leaves 0x04C11DB7.
    if (r >> 32) r ^= kP;
  }
  return static_cast<uint32_t>(r);
}

// Bit i moves to bit bits - 1 - i, and bits from `bits` upwards are dropped: Reflect(1, 32) is
// 0x80000000.
uint64_t Reflect(uint64_t v, int bits) {
  uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

TEST(Checksums, FoldingConstantsAreTheirPowersOfX) {
  for (const Crc32FoldConstant& k : {kFold2048Low, kFold2048High, kFold512Low, kFold512High,
                                     kFold128Low, kFold128High, kFold64}) {
    // The extra shift makes up for the one place by which a carry-less product of reflected
    // operands is displaced. As an example, x^32 leaves 0x04C11DB7, which reflects to 0xEDB88320
    // and shifts to 0x1DB710640; the 33rd bit is why this is done in 64 bits.
    EXPECT_EQ(k.value, Reflect(PowerOfXModP(k.exponent), 32) << 1) << "x^" << k.exponent;
  }
  // The loop above proves only that each value fits its own exponent. These lines tie the
  // exponents to the folding distances of 16, 4 and 1 blocks of 128 bits, 32 to either side.
  EXPECT_EQ(kFold2048Low.exponent, 16 * 128 + 32);
  EXPECT_EQ(kFold2048High.exponent, 16 * 128 - 32);
  EXPECT_EQ(kFold512Low.exponent, 4 * 128 + 32);
  EXPECT_EQ(kFold512High.exponent, 4 * 128 - 32);
  EXPECT_EQ(kFold128Low.exponent, 128 + 32);
  EXPECT_EQ(kFold128High.exponent, 128 - 32);
  EXPECT_EQ(kFold64.exponent, 64);
  // The polynomial has 33 bits with its x^32 term, so it is reflected over 33; the result is
  // 0x1DB710641.
  EXPECT_EQ(kCrc32Polynomial, Reflect(0x104C11DB7, 33));
  // floor(x^64 / P) by long division over GF(2).
  uint64_t quotient = 0;
  // x^64 needs a 65th bit, hence the 128-bit type.
  unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
  // Each step clears bit 32 + shift of the rest by subtracting the shifted polynomial, which over
  // GF(2) is an XOR. The first step removes x^64 and sets quotient bit 32, so the quotient also
  // has 33 bits.
  for (int shift = 32; shift >= 0; --shift) {
    if ((rest >> (32 + shift)) & 1) {
      rest ^= static_cast<unsigned __int128>(0x104C11DB7) << shift;
      quotient |= uint64_t{1} << shift;
    }
  }
  EXPECT_EQ(kCrc32BarrettQuotient, Reflect(quotient, 33));
}

TEST(Checksums, FoldedCrcMatchesZlibWhereTheProcessorHasIt) {
  if (!HasCarrylessMultiply()) GTEST_SKIP() << "no carry-less multiply on this processor";
  std::vector<uint8_t> data(4096 + 64);
  std::mt19937 rng(9);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // The fold chosen for the processor (with 512-bit registers, where it has them, from 512
  // bytes on: whole steps of 256 bytes, then 64 and 16 bytes at a time) and the four-lane
  // fold the others use for every length.
  for (size_t len : {64u, 80u, 128u, 496u, 512u, 560u, 768u + 64u + 16u, 4096u + 64u}) {
    const uint32_t expected =
        testing::ZlibCrc32(std::vector<uint8_t>(data.begin(), data.begin() + len));
    // The fold takes and returns the raw state, as Crc32Update does, so the inversion is left to
    // the caller.
    EXPECT_EQ(~Crc32Fold(0xFFFFFFFF, data.data(), len), expected) << len;
    EXPECT_EQ(~Crc32FoldFourLanes(0xFFFFFFFF, data.data(), len), expected) << len << ", four lanes";
  }
}

// Checksum does the start value and final inversion itself. Value() can be read midway: the
// updates that follow still reach the right result.
TEST(Checksums, ChoiceOfKindStartsAndEndsEachWay) {
  const auto digits = Ascii("123456789");
  Checksum crc(Checksum::KindOf(0));
  Checksum adler(Checksum::KindOf(kOptAdler32));
  EXPECT_EQ(crc.Value(), 0u);    // CRC-32 of nothing
  EXPECT_EQ(adler.Value(), 1u);  // Adler-32 of nothing
  crc.Update(digits.data(), 4);
  crc.Update(digits.data() + 4, 5);
  adler.Update(digits.data(), 9);
  EXPECT_EQ(crc.Value(), 0xCBF43926u);
  EXPECT_EQ(adler.Value(), 0x091E01DEu);
}

TEST(CodeTables, DeflateValues) {
  EXPECT_EQ(LengthBase[0], 3);
  EXPECT_EQ(LengthBase[27], 227);
  // Length entry 28 starts again at 3 with 16 extra bits, the Deflate64 meaning of symbol 285, so
  // the continuity loop below stops before it. Distance entries 30 and 31 are likewise for
  // Deflate64.
  EXPECT_EQ(LengthBase[28], 3);
  EXPECT_EQ(LengthExtraBits[28], 16);
  EXPECT_EQ(LengthExtraBits[29], 99);
  EXPECT_EQ(LengthExtraBits[30], 99);
  EXPECT_EQ(DistanceBase[29], 24577);
  EXPECT_EQ(DistanceBase[30], 32769);
  EXPECT_EQ(DistanceBase[31], 49153);
  EXPECT_EQ(DistanceExtraBits[30], 14);
  // Each base plus its extra range meets the next base.
  for (int i = 0; i < 27; ++i)
    EXPECT_EQ(LengthBase[i] + (1 << LengthExtraBits[i]), LengthBase[i + 1]) << i;
  // 227 + 32 - 1 = 258, the longest plain Deflate match.
  EXPECT_EQ(LengthBase[27] + (1 << LengthExtraBits[27]) - 1, 258);
  for (int i = 0; i < 31; ++i)
    EXPECT_EQ(DistanceBase[i] + (1 << DistanceExtraBits[i]), DistanceBase[i + 1]) << i;
  // 49153 + 16384 - 1 = 65536, the full Deflate64 window.
  EXPECT_EQ(DistanceBase[31] + (1 << DistanceExtraBits[31]) - 1, 65536);
  EXPECT_EQ(CodeLengthOrder[0], 16);
  EXPECT_EQ(CodeLengthOrder[18], 15);
}

TEST(Logger, BufferedWritesAndLines) {
  TempDir dir;
  const auto big_name = (dir / "big.log").string();
  const auto small_name = (dir / "small.log").string();
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  {
    // The inner scope destroys both loggers before the files are read, so that buffered bytes have
    // been written out.
    Logger big(big_name);
    EXPECT_EQ(big.Write(data.data(), 10000), 10000);
    Logger small(small_name);
    // 10000 is 769 pieces of 13 bytes and a last one of 3, so the small writes do not line up with
    // a power-of-two buffer size.
    for (size_t at = 0; at < data.size(); at += 13) {
      const auto n = static_cast<int64_t>(std::min<size_t>(13, data.size() - at));
      EXPECT_EQ(small.Write(data.data() + at, n), n);
    }
  }
  EXPECT_EQ(ReadFileBytes(big_name), data);
  EXPECT_EQ(ReadFileBytes(small_name), data);

  const auto lines = (dir / "lines.log").string();
  {
    Logger log(lines);
    log.WriteStr("0123456789");
    // Seeking by 0 from the current position or the end only reports the position, and it counts
    // the ten bytes still held in the buffer.
    EXPECT_EQ(log.Seek(0, SeekOrigin::kCurrent), 10);
    EXPECT_EQ(log.Seek(0, SeekOrigin::kEnd), 10);
    EXPECT_TRUE(ReadFileBytes(lines).empty());  // nothing reached the file yet
    log.WriteLine("a");
    // The new delimiter applies from the next line on: "a" has already been given the default CR
    // LF.
    log.SetLineDelimiter(LineDelimiter::kLF);
    log.WriteLine("b");
    log.WriteStr("");
  }
  EXPECT_EQ(ReadFileBytes(lines), Ascii("0123456789a\r\nb\n"));
}

TEST(Logger, WriteOnlyAndNamed) {
  TempDir dir;
  const auto name = (dir / "x.log").string();
  testing::WriteFileBytes(name, Ascii("old content"));
  {
    Logger log(name);
    char c;
    try {
      log.Read(&c, 1);
      FAIL() << "Read returned";
    } catch (const AssertionFailed& e) {
      // The line number is taken from the message itself, after its last space, so the rest is
      // compared exactly and the test survives edits that move the check.
      EXPECT_STREQ(
          e.what(),
          (std::string("Logger.Read: loggers are write-only, no reading allowed (base, line ") +
           std::to_string(std::atoi(std::strrchr(e.what(), ' ') + 1)) + ")")
              .c_str());
    }
    // Just a move by 0 from the current position or the end is accepted above; a real move and a
    // seek to the beginning must both fail.
    for (auto [offset, origin] :
         {std::pair{1, SeekOrigin::kCurrent}, {0, SeekOrigin::kBeginning}}) {
      try {
        log.Seek(offset, origin);
        FAIL() << "Seek returned";
      } catch (const AssertionFailed& e) {
        // rfind with position 0 tests for a prefix, which leaves the line number open.
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Logger.Seek: loggers are write-only, no seeking allowed (base, line ", 0),
                  0u);
      }
    }
  }
  EXPECT_TRUE(ReadFileBytes(name).empty());  // an existing file is emptied
  try {
    Logger unnamed("");
    FAIL() << "no check";
  } catch (const AssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind(
                  "Logger.Create: a filename must be provided for the logger (base, line ", 0),
              0u);
  }
  // The logger does not make the missing directory; the file cannot be created and the constructor
  // throws.
  EXPECT_THROW(Logger((dir / "missing" / "x.log").string()), FileCreateError);
}

}  // namespace
}  // namespace binrepack
