// The compressor's building blocks: translator, code lengths, bit writer.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "deflate/common/base.h"
#include "deflate/compress/out_bit_stream.h"
#include "deflate/compress/package_merge.h"
#include "deflate/compress/translator.h"
#include "deflate_test_support.h"

namespace binrepack::testing {
namespace {

// Pins down three pieces the compressor is built from, each tested alone with hand-worked values
// and with rules that hold over whole ranges. Translator results are compared with literal symbols
// and then with the base and extra-bit tables. The code length tests go through the Lengths helper
// or call GenerateCodeLengths directly when the start index or a failing check matters. The bit
// writer tests mostly pass a lambda to WriteAll, which collects the finished bytes from a memory
// stream. Exact check messages are part of what is tested, so rewording one in the library breaks
// a test here.
TEST(Translator, LengthsAndDistancesToSymbols) {
  const Translator& t = SharedTranslator();
  // The pairs sit on the edges of symbol ranges: 257 is the last length under 284, while 258 and
  // everything up to 65536 share 285.
  const std::pair<int, int> lengths[] = {{3, 257},   {10, 264},   {11, 265},  {12, 265},
                                         {13, 266},  {227, 284},  {257, 284}, {258, 285},
                                         {259, 285}, {65536, 285}};
  for (auto [len, symbol] : lengths) EXPECT_EQ(t.TranslateLength(len), symbol) << len;
  // Symbols 30 and 31 take over above 32768: 32769 to 49152 give 30, and 49153 to 65536 give 31.
  const std::pair<int, int> distances[] = {{1, 0},      {4, 3},      {5, 4},      {6, 4},
                                           {7, 5},      {256, 15},   {257, 16},   {384, 16},
                                           {385, 17},   {24577, 29}, {32768, 29}, {32769, 30},
                                           {49152, 30}, {49153, 31}, {65536, 31}};
  for (auto [dist, symbol] : distances) EXPECT_EQ(t.TranslateDistance(dist), symbol) << dist;
}

TEST(Translator, EveryLengthAndDistanceFallsInItsCodeRange) {
  const Translator& t = SharedTranslator();
  for (int len = 3; len <= 258; ++len) {
    const int s = t.TranslateLength(len);
    // 285 must come from 258 alone here, since 284 has base 227 and 5 extra bits and could
    // otherwise reach 258 too.
    if (s == 285) {
      EXPECT_EQ(len, 258);
      continue;
    }
    EXPECT_GE(len, LengthBase[s - 257]);
    // The offset from the base has to fit the symbol's extra bits. Length 12 gives 265 with base
    // 11, so its offset 1 just fits in 1 bit.
    EXPECT_LT(len - LengthBase[s - 257], 1 << LengthExtraBits[s - 257]) << len;
  }
  for (int dist = 1; dist <= 65536; ++dist) {
    const int s = t.TranslateDistance(dist);
    ASSERT_GE(dist, DistanceBase[s]);
    ASSERT_LT(dist - DistanceBase[s], 1 << DistanceExtraBits[s]) << dist;
    // The token stream's symbol, worked out from the distance's bits, is the same.
    ASSERT_EQ(DistanceSymbol(dist), s) << dist;
  }
}

// The values lie one step outside each end of the accepted ranges. FAIL() returns from the test
// instead of throwing, so a call that wrongly succeeds ends it there.
TEST(Translator, OutOfRangeFailsItsCheck) {
  const Translator& t = SharedTranslator();
  for (int len : {2, 65537}) {
    try {
      t.TranslateLength(len);
      FAIL() << len;
    } catch (const AssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("Translator.Translate: length should be 3..65536"),
                std::string::npos);
    }
  }
  for (int dist : {0, 65537}) {
    try {
      t.TranslateDistance(dist);
      FAIL() << dist;
    } catch (const AssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("Translator.Translate: distance should be 1..65536"),
                std::string::npos);
    }
  }
}

std::vector<int32_t> Lengths(int32_t max, std::vector<int32_t> weights) {
  // The -7 fill can't be a real code length, so an entry the generator fails to write shows up in
  // the comparison.
  std::vector<int32_t> lengths(weights.size(), -7);
  GenerateCodeLengths(max, weights.data(), static_cast<int32_t>(weights.size()), lengths.data(), 0,
                      nullptr);
  return lengths;
}

TEST(GenerateCodeLengths, PackageMergeCases) {
  struct Case {
    int32_t max;
    std::vector<int32_t> weights, lengths;
  };
  // Where weights tie, the expected lengths depend on the sort order, so another sort could give
  // equally good codes and still fail. A cap reshapes the code: weights 1 to 32 want 5 bits at
  // most, and with a maximum of 4 they become 4, 4, 4, 4, 2, 1. A lone used symbol still gets
  // length 1, and with no used symbols the first one gets it.
  const Case cases[] = {
      {15, {10, 1, 1, 1}, {1, 2, 3, 3}},  // the sort leaves the equal weights as 2, 3, 1
      {2, {10, 1, 1}, {1, 2, 2}},
      {2, {1, 10, 1}, {2, 1, 2}},
      {15, {3, 3, 3, 3, 3}, {2, 2, 3, 3, 2}},
      {15, {2, 1, 1}, {1, 2, 2}},
      {15, {1, 2, 4, 8, 16, 32}, {5, 5, 4, 3, 2, 1}},
      {4, {1, 2, 4, 8, 16, 32}, {4, 4, 4, 4, 2, 1}},
      {3, {1, 1, 1, 1, 1, 1, 1}, {3, 3, 2, 3, 3, 3, 3}},  // sorted as 4, 3, 6, 5, 1, 0, 2
      {15, {0, 5, 0, 0}, {0, 1, 0, 0}},
      {15, {0, 0, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lengths(c.max, c.weights), c.lengths);
}

TEST(GenerateCodeLengths, LongCodesAreCappedAndComplete) {
  // Fibonacci weights would want codes of 25 bits.
  std::vector<int32_t> weights = {1, 1};
  while (weights.size() < 26)
    weights.push_back(weights[weights.size() - 1] + weights[weights.size() - 2]);
  for (int32_t max : {7, 15}) {
    const auto lengths = Lengths(max, weights);
    double kraft = 0;
    for (int32_t l : lengths) {
      EXPECT_GE(l, 1);
      EXPECT_LE(l, max);
      // Each length l takes 1/2^l of the code space. A sum of exactly 1 means no code is wasted
      // and none overlap; these powers of two add without rounding.
      kraft += 1.0 / (1 << l);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
  }
}

TEST(GenerateCodeLengths, WritesOnlyFromTheStartIndex) {
  std::vector<int32_t> weights(32, 0);
  weights[0] = 4;
  weights[5] = 1;
  weights[31] = 2;
  std::vector<int32_t> lengths(300, -1);
  // The 32 results land at 257 to 288, so weight 5 sets entry 262 and weight 31 sets entry 288.
  // Unused symbols inside that window are overwritten with 0, while the -1 entries on both sides
  // must survive.
  GenerateCodeLengths(15, weights.data(), 32, lengths.data(), 257, nullptr);
  for (int i = 0; i < 257; ++i) ASSERT_EQ(lengths[i], -1);
  for (int i = 289; i < 300; ++i) ASSERT_EQ(lengths[i], -1);
  EXPECT_EQ(lengths[257], 1);
  EXPECT_EQ(lengths[262], 2);
  EXPECT_EQ(lengths[288], 2);
  EXPECT_EQ(lengths[258], 0);
}

TEST(GenerateCodeLengths, InvalidArgumentsFailTheirChecks) {
  std::vector<int32_t> weights(300, 1), lengths(300);
  struct Case {
    int32_t max, count;
    const char* text;
  };
  // The feasibility check wants fewer symbols than 2^max: 128 symbols with 7 bits are refused
  // although they would just fit. The arrays hold 300 entries, so a count of 287 stays within
  // them.
  const Case cases[] = {
      {0, 4, "GenerateCodeLengths: the maximum code length should be in the range 1..15"},
      {16, 4, "GenerateCodeLengths: the maximum code length should be in the range 1..15"},
      {15, 0, "GenerateCodeLengths: the weight array must have 1..286 elements"},
      {15, 287, "GenerateCodeLengths: the weight array must have 1..286 elements"},
      {7, 128, "GenerateCodeLengths: the package-merge algorithm should always be feasible"},
      {2, 4, "GenerateCodeLengths: the package-merge algorithm should always be feasible"},
      {3, 8, "GenerateCodeLengths: the package-merge algorithm should always be feasible"},
  };
  for (const Case& c : cases) {
    try {
      GenerateCodeLengths(c.max, weights.data(), c.count, lengths.data(), 0, nullptr);
      FAIL() << c.text;
    } catch (const AssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

// A stream that accepts fewer bytes than offered.
class ShortWriteStream : public Stream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Reports one byte fewer than offered, so even a one-byte write comes back as 0.
  int64_t Write(const void*, int64_t count) override { return count > 0 ? count - 1 : 0; }
  int64_t Seek(int64_t, SeekOrigin) override { return 0; }
};

// Finish writes out the pending bits, the last byte padded with zeros, so it has to run before the
// bytes are taken.
Bytes WriteAll(const std::function<void(OutBitStream&)>& writes) {
  MemoryStream dest;
  {
    OutBitStream bits(&dest);
    writes(bits);
    bits.Finish();
  }
  return dest.TakeBytes();
}

TEST(OutBitStream, BitOrderPaddingAndWords) {
  EXPECT_EQ(WriteAll([](OutBitStream& b) {
              b.WriteBits(1, 3);
              b.WriteBits(0, 7);
            }),
            (Bytes{0x01, 0x00}));
  EXPECT_EQ(WriteAll([](OutBitStream& b) { b.WriteBits(5, 3); }), (Bytes{0x05}));
  // Two 16-bit writes fill a 32-bit word exactly, and it leaves the buffer at once, low byte
  // first.
  EXPECT_EQ(WriteAll([](OutBitStream& b) {
              b.WriteBits(0x1234, 16);
              b.WriteBits(0xABCD, 16);
              EXPECT_EQ(b.BitsUsed(), 0);
              EXPECT_EQ(b.BitBuffer(), 0u);
            }),
            (Bytes{0x34, 0x12, 0xCD, 0xAB}));
}

TEST(OutBitStream, OverflowKeepsTheHighBits) {
  const Bytes out = WriteAll([](OutBitStream& b) {
    b.WriteBits(0xABCDE & 0xFFFF, 16);
    b.WriteBits(0xE, 4);  // 20 bits pending
    // With 20 bits pending only 12 more fit: the low 0x876 completes the word 0x876EBCDE, and the
    // top 4 bits, 0x9, start the next one.
    b.WriteBits(0x9876, 16);
    EXPECT_EQ(b.BitsUsed(), 4);
    EXPECT_EQ(b.BitBuffer(), 0x9u);
  });
  EXPECT_EQ(out, (Bytes{0xDE, 0xBC, 0x6E, 0x87, 0x09}));
}

// The token writer's cursor: lent with up to 31 bits pending, it must take three 15-bit codes
// (the most it adds before it stores) and give the same bytes as writing them one by one.
TEST(OutBitStream, ALentCursorHoldsThreeLongCodesAfterAnyPendingBits) {
  for (int pending = 0; pending <= 31; ++pending) {
    SCOPED_TRACE(pending);
    const uint32_t head = 0x5A5A5A5Au & ((1u << pending) - 1);
    auto start = [&](OutBitStream& b) {
      // WriteBits takes 1 to 16 bits, so a longer head goes in two parts and an empty one is not
      // written at all.
      if (pending > 16) {
        b.WriteBits(head & 0xFFFF, 16);
        b.WriteBits(head >> 16, pending - 16);
      } else if (pending > 0) {
        b.WriteBits(head, pending);
      }
    };
    const uint32_t codes[3] = {0x7ABC, 0x1357, 0x7FFF};
    const Bytes expected = WriteAll([&](OutBitStream& b) {
      start(b);
      for (uint32_t code : codes) b.WriteBits(code, 15);
    });
    const Bytes lent = WriteAll([&](OutBitStream& b) {
      start(b);
      OutBitStream::Cursor c = b.Lend();
      // Fewer than 8 bits may remain in the lent cursor, so three 15-bit codes bring it to at most
      // 7 + 45 = 52 bits before the Flush.
      EXPECT_LT(c.used, 8u);
      for (uint32_t code : codes) OutBitStream::Add(c, code, 15);
      b.Flush(c);
      // Handing the cursor back lets Finish write the bits that Flush left over.
      b.Return(c);
    });
    EXPECT_EQ(lent, expected);
  }
}

TEST(OutBitStream, AlignAndWriteBuffer) {
  EXPECT_EQ(WriteAll([](OutBitStream& b) {
              // Aligning on a byte boundary adds nothing, which is why the expected bytes start
              // with the 0xFF of the first code.
              b.AlignToByte();
              EXPECT_EQ(b.BitsUsed(), 0);
              b.WriteBits(0x7FFF, 15);
              b.WriteBits(0xFFF, 12);  // 27 bits
              b.AlignToByte();
              EXPECT_EQ(b.BitsUsed(), 0);
            }),
            (Bytes{0xFF, 0xFF, 0xFF, 0x07}));
  MemoryStream dest;
  OutBitStream bits(&dest);
  bits.WriteBits(0xA5, 8);
  bits.WriteBits(0x3C, 8);
  const uint8_t data[3] = {1, 2, 3};
  bits.WriteBuffer(data, 3);
  EXPECT_EQ(dest.Bytes(), (Bytes{0xA5, 0x3C, 1, 2, 3}));  // all of it reached the stream
  bits.WriteBits(1, 1);
  bits.AlignToByte();
  // Even an empty buffer pushes the pending aligned bytes to the stream, so the padded 1 appears
  // in the next check.
  bits.WriteBuffer(nullptr, 0);
  EXPECT_EQ(dest.Bytes(), (Bytes{0xA5, 0x3C, 1, 2, 3, 1}));
  const Bytes big = RandomBytes(40000, 3);
  bits.WriteBuffer(big.data(), static_cast<int32_t>(big.size()));
  EXPECT_EQ(dest.Size(), 6 + 40000);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), dest.Bytes().begin() + 6));
}

TEST(OutBitStream, ChecksAndShortWrites) {
  MemoryStream dest;
  OutBitStream bits(&dest);
  // 8 needs four bits, so it can't be written in three.
  ExpectCheck([&] { bits.WriteBits(8, 3); },
              "OutBitStream.WriteBits: aBits has more than aCount bits");
  ExpectCheck([&] { bits.WriteBits(0, 0); },
              "OutBitStream.WriteBits: aCount should be from 1 to 16");
  ExpectCheck([&] { bits.WriteBits(0, 17); },
              "OutBitStream.WriteBits: aCount should be from 1 to 16");
  ExpectCheck([&] { bits.Position(); }, "OutBitStream.Position: not implemented yet!");
  // One pending bit is enough to break the alignment that WriteBuffer requires.
  bits.WriteBits(1, 1);
  ExpectCheck([&] { bits.WriteBuffer("x", 1); }, "OutBitStream.WriteBuffer: must be byte aligned");
  ExpectCheck([] { OutBitStream none(nullptr); },
              "OutBitStream.Create: Cannot create a bit stream wrapping a nil stream");

  ShortWriteStream short_stream;
  OutBitStream short_bits(&short_stream);
  // Two pending bits give Finish one byte to write, and the stream's short count must surface as
  // an exception instead of being lost.
  short_bits.WriteBits(3, 2);
  try {
    short_bits.Finish();
    FAIL();
  } catch (const InternalDeflateError& e) {
    EXPECT_STREQ(e.what(), "could not write to the output stream [InBitStream.obsEmptyBuffer]");
  }
}

}  // namespace
}  // namespace binrepack::testing
