// The input bit stream and the output window on their own.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "common/zlib_oracle.h"
#include "deflate/decompress/in_bit_stream.h"
#include "deflate/decompress/output_window.h"

namespace binrepack {
namespace {

std::string InternalText(const std::function<void()>& f) {
  try {
    f();
  } catch (const InternalInflateError& e) {
    return e.what();
  } catch (const AssertionFailed& e) {
    const std::string text = e.what();
    return text.substr(0, text.find(" ("));  // the check's text without unit and line
  }
  return "(nothing raised)";
}

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), uint8_t{1});
  return v;
}

TEST(InBitStream, EmptySource) {
  MemoryStream source;
  InBitStream in(&source, nullptr, 0);
  EXPECT_EQ(in.PeekBits(20), 0u);
  EXPECT_EQ(InternalText([&] { in.ReadBit(); }),
            "no more compressed data in stream [InBitStream.ReadBit]");
  EXPECT_EQ(InternalText([&] { in.ReadBits(3); }),
            "no more compressed data in stream [InBitStream.ReadBits]");
  uint8_t b;
  EXPECT_EQ(InternalText([&] { in.ReadBuffer(&b, 1); }),
            "no more compressed data in stream [InBitStream.ReadBuffer]");
}

TEST(InBitStream, FiveByteSourceGetsThreeZeros) {
  MemoryStream source(std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55});
  InBitStream in(&source, nullptr, 0);
  EXPECT_EQ(in.ReadBits(16), 0x2211u);
  EXPECT_EQ(in.ReadBits(16), 0x4433u);
  EXPECT_EQ(in.PeekBits(32), 0x55u);  // the refill carries 0x55 and adds three zeros
  EXPECT_EQ(in.FakeCount(), 3);
  EXPECT_EQ(in.ReadBits(12), 0x055u);
  EXPECT_EQ(in.PeekBits(30), 0u);
  in.DiscardBits(20);  // exactly the rest of the padded word
  EXPECT_EQ(InternalText([&] { in.ReadBit(); }),
            "no more compressed data in stream [InBitStream.ReadBit]");
}

TEST(InBitStream, LongSourceRefillsAndPadding) {
  const auto bytes = Counting(16386);
  MemoryStream source(bytes);
  InBitStream in(&source, nullptr, 0);
  for (size_t i = 0; i < 16384; i += 2)
    ASSERT_EQ(in.ReadBits(16), bytes[i] | (bytes[i + 1] << 8u)) << i;
  EXPECT_EQ(in.ReadBits(16), bytes[16384] | (bytes[16385] << 8u));
  EXPECT_EQ(in.FakeCount(), 2);
  EXPECT_EQ(in.ReadBits(16), 0u);  // the two zero bytes of the last word
  EXPECT_EQ(InternalText([&] { in.ReadBits(1); }),
            "no more compressed data in stream [InBitStream.ReadBits]");
}

TEST(InBitStream, DestroyGivesBackUnconsumedBytes) {
  struct Case {
    size_t size;
    int consumed_bits;
    int64_t position;
  };
  // From the edge cases: 10 and 16 bits leave 2, 17 leave 3; all 40 bits of a 5-byte source
  // leave 5; one real byte and 10 consumed bits leave a 1-byte source at 3.
  const Case cases[] = {{5, 10, 2}, {5, 16, 2}, {5, 17, 3}, {5, 40, 5},
                        {1, 18, 3}, {1, 10, 2}, {7, 0, 0},  {40000, 8 * 20000 + 1, 20001}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.size + 3, 0xA5);
    MemoryStream source(bytes);
    source.SetSize(static_cast<int64_t>(c.size));
    {
      InBitStream in(&source, nullptr, 0);
      for (int left = c.consumed_bits; left > 0; left -= std::min(left, 16))
        in.ReadBits(std::min(left, 16));
    }
    EXPECT_EQ(source.Position(), c.position) << c.size << "/" << c.consumed_bits;
  }
  // Relative to where the bit stream started.
  MemoryStream source(Counting(20));
  source.SetPosition(7);
  {
    InBitStream in(&source, nullptr, 0);
    in.ReadBits(9);
  }
  EXPECT_EQ(source.Position(), 9);
}

TEST(InBitStream, PeekAndDiscardRules) {
  MemoryStream source(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF});
  InBitStream in(&source, nullptr, 0);
  in.ReadBits(16);
  in.ReadBits(13);  // 3 bits held, no more data
  EXPECT_EQ(in.PeekBits(20), 0x7u);
  in.DiscardBits(3);
  EXPECT_EQ(in.BitsLeft(), 0);

  MemoryStream source2(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF});
  InBitStream in2(&source2, nullptr, 0);
  in2.ReadBits(16);
  in2.ReadBits(13);
  in2.PeekBits(20);
  EXPECT_EQ(InternalText([&] { in2.DiscardBits(4); }),
            "no more compressed data in stream [InBitStream.DiscardBits]");

  MemoryStream source3(Counting(64));
  InBitStream in3(&source3, nullptr, 0);
  EXPECT_EQ(InternalText([&] { in3.ReadBits(17); }),
            "count of bits must be between 1 and 16 inclusive [InBitStream.ReadBits]");
  EXPECT_EQ(InternalText([&] { in3.ReadBits(0); }),
            "count of bits must be between 1 and 16 inclusive [InBitStream.ReadBits]");
  EXPECT_EQ(InternalText([&] { in3.DiscardBits(33); }),
            "count of bits must be between 1 and 32 inclusive [InBitStream.DiscardBits]");
  EXPECT_EQ(InternalText([&] { in3.DiscardMoreBits(0); }),
            "count of bits must be between 1 and 32 inclusive [InBitStream.DiscardMoreBits]");
  EXPECT_EQ(InternalText([&] { in3.PeekBits(33); }),
            "InBitStream.PeekBits: count of bits must be between 1 and 32 inclusive");
  in3.PeekBits(4);
  EXPECT_EQ(InternalText([&] { in3.DiscardBits(5); }),
            "InBitStream.DiscardBits: discarding more bits than peeked");
  in3.PeekBits(4);
  in3.DiscardBits(4);
  EXPECT_EQ(InternalText([&] { in3.DiscardBits(1); }),
            "InBitStream.DiscardBits: discarding more bits than peeked");
  in3.ReadBit();
  EXPECT_EQ(InternalText([&] {
              uint8_t b[4];
              in3.ReadBuffer(b, 4);
            }),
            "InBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
  EXPECT_EQ(InternalText([] { InBitStream none(nullptr, nullptr, 0); }),
            "InBitStream.Create: Cannot create a bit stream wrapping a nil stream");
}

TEST(InBitStream, ReadBufferAfterAlignAndAcrossRefills) {
  const auto bytes = Counting(40000);
  MemoryStream source(bytes);
  InBitStream in(&source, nullptr, 0);
  in.ReadBits(3);  // takes the first word, 29 bits held
  in.AlignToByte();
  EXPECT_EQ(in.BitsLeft(), 24);
  std::vector<uint8_t> out(16382);
  in.ReadBuffer(out.data(), 16382);  // 3 held bytes, then the buffer
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + 1));
  // A 4-byte read straddling the next refill keeps stream order.
  uint8_t four[4];
  in.ReadBuffer(four, 4);
  EXPECT_TRUE(std::equal(four, four + 4, bytes.begin() + 16383));
  EXPECT_EQ(in.ReadBits(8), bytes[16387]);
}

TEST(InBitStream, ProgressReports) {
  MemoryStream source(Counting(40000));
  std::vector<int32_t> seen;
  InBitStream in(
      &source, [&](int32_t p) { seen.push_back(p); }, 40000);
  for (int i = 0; i < 20000; ++i) in.ReadBits(16);
  in.PeekBits(8);
  EXPECT_EQ(seen, (std::vector<int32_t>{41, 82, 100}));  // 16384, 32768 and 40000 of 40000
}

// A destination that records the size of each write.
class RecordingStream final : public Stream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    writes.push_back(count);
    const auto* p = static_cast<const uint8_t*>(buffer);
    data.insert(data.end(), p, p + count);
    return count;
  }
  int64_t Seek(int64_t, SeekOrigin) override { return static_cast<int64_t>(data.size()); }
  std::vector<int64_t> writes;
  std::vector<uint8_t> data;
};

TEST(OutputWindow, WritePattern) {
  {
    RecordingStream dest;
    OutputWindow out(&dest, false, true, 0, false, nullptr);
    for (int i = 0; i < 65535; ++i) out.AddLiteral(static_cast<uint8_t>(i));
    EXPECT_TRUE(dest.writes.empty());
    out.Checksum();
    EXPECT_EQ(dest.writes, (std::vector<int64_t>{65535}));
  }
  {
    RecordingStream dest;
    OutputWindow out(&dest, false, true, 0, false, nullptr);
    for (int i = 0; i < 65535; ++i) out.AddLiteral(static_cast<uint8_t>(i));
    EXPECT_TRUE(dest.writes.empty());
    out.AddLiteral(0);
    EXPECT_EQ(dest.writes, (std::vector<int64_t>{32768}));
    EXPECT_EQ(out.Position(), 65536);
    out.Checksum();
    EXPECT_EQ(dest.writes, (std::vector<int64_t>{32768, 32768}));
  }
  {
    // A copy from 10 bytes before the write point lands behind it and is followed by a slide.
    RecordingStream dest;
    OutputWindow out(&dest, false, true, 0, false, nullptr);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 65526; ++i) {
      out.AddLiteral(static_cast<uint8_t>(i * 3));
      expected.push_back(static_cast<uint8_t>(i * 3));
    }
    out.AddLenDist(258, 300);
    for (int i = 0; i < 258; ++i) expected.push_back(expected[expected.size() - 300]);
    EXPECT_EQ(dest.writes, (std::vector<int64_t>{32768}));
    const uint32_t crc = out.Checksum();
    EXPECT_EQ(dest.data, expected);
    EXPECT_EQ(crc, testing::ZlibCrc32(expected));
  }
}

TEST(OutputWindow, OverlappingCopies) {
  struct Case {
    std::vector<uint8_t> start;
    int len, dist;
    std::vector<uint8_t> expected_tail;
  };
  const Case cases[] = {
      {{0x41}, 258, 1, std::vector<uint8_t>(258, 0x41)},
      {{'a', 'b'}, 5, 2, {'a', 'b', 'a', 'b', 'a'}},
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 20, 9, {'1', '2', '3', '4', '5', '6', '7',
                                                              '8', '9', '1', '2', '3', '4', '5',
                                                              '6', '7', '8', '9', '1', '2'}},
      {{'x', 'y', 'z'}, 3, 3, {'x', 'y', 'z'}},
  };
  for (const auto& c : cases) {
    MemoryStream dest;
    OutputWindow out(&dest, false, true, 0, false, nullptr);
    for (uint8_t b : c.start) out.AddLiteral(b);
    out.AddLenDist(c.len, c.dist);
    out.Checksum();
    std::vector<uint8_t> expected = c.start;
    expected.insert(expected.end(), c.expected_tail.begin(), c.expected_tail.end());
    EXPECT_EQ(dest.Bytes(), expected) << c.len << "/" << c.dist;
  }
  // Every short period against a byte-by-byte copy (the lengths around the copy's first
  // five words, 40 bytes, and its 16-byte steps after them).
  for (int dist = 1; dist <= 48; ++dist) {
    for (int len : {3, 4, 7, 8, 9, 15, 16, 17, 31, 39, 40, 41, 56, 57, 100, 257, 258}) {
      MemoryStream dest;
      OutputWindow out(&dest, false, true, 0, false, nullptr);
      std::vector<uint8_t> expected;
      for (int i = 0; i < dist; ++i) {
        out.AddLiteral(static_cast<uint8_t>('A' + i));
        expected.push_back(static_cast<uint8_t>('A' + i));
      }
      out.AddLenDist(len, dist);
      out.AddLiteral('!');
      for (int i = 0; i < len; ++i) expected.push_back(expected[expected.size() - dist]);
      expected.push_back('!');
      out.Checksum();
      ASSERT_EQ(dest.Bytes(), expected) << dist << "/" << len;
    }
  }
  MemoryStream dest;
  OutputWindow out(&dest, false, true, 0, false, nullptr);
  out.AddLiteral('a');
  EXPECT_EQ(InternalText([&] { out.AddLenDist(3, 2); }),
            "OutputWindow.AddLenDist: the distance reaches before the start of the output");
}

TEST(OutputWindow, StoredRunSlidesAndFlush) {
  std::vector<uint8_t> run(100000);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>(i ^ (i >> 8));
  RecordingStream dest;
  OutputWindow out(&dest, false, true, 0, false, nullptr);
  out.AddBuffer(run.data(), static_cast<int32_t>(run.size()));
  EXPECT_EQ(dest.writes, (std::vector<int64_t>{32768, 32768}));
  EXPECT_EQ(out.Held(), 34464);
  EXPECT_EQ(out.Checksum(), testing::ZlibCrc32(run));
  EXPECT_EQ(dest.data, run);
}

TEST(OutputWindow, ChecksumsTestOnlyAndPartialSize) {
  {
    MemoryStream dest;
    OutputWindow crc(&dest, false, true, 0, false, nullptr);
    EXPECT_EQ(crc.Checksum(), 0u);
    OutputWindow adler(&dest, false, false, 0, false, nullptr);
    EXPECT_EQ(adler.Checksum(), 1u);
  }
  std::vector<uint8_t> bytes(150000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  RecordingStream written, counted;
  OutputWindow normal(&written, false, false, 0, false, nullptr);
  OutputWindow test_only(&counted, false, false, 0, true, nullptr);
  for (uint8_t b : bytes) {
    normal.AddLiteral(b);
    test_only.AddLiteral(b);
  }
  EXPECT_EQ(test_only.Position(), 150000);
  EXPECT_EQ(normal.Checksum(), test_only.Checksum());
  EXPECT_EQ(normal.Checksum(), testing::ZlibAdler32(bytes));
  EXPECT_TRUE(counted.writes.empty());

  MemoryStream dest;
  {
    OutputWindow limited(&dest, false, true, 1000, false, nullptr);
    for (int i = 0; i < 999; ++i) limited.AddLiteral('k');
    EXPECT_THROW(limited.AddLiteral('k'), PartSizedInflate);
  }
  EXPECT_EQ(dest.Size(), 1000);  // written when the window is released
  MemoryStream dest2;
  OutputWindow capped(&dest2, false, true, 100000, false, nullptr);
  for (int i = 0; i < 65535; ++i) capped.AddLiteral('c');
  EXPECT_THROW(capped.AddLiteral('c'), PartSizedInflate);
}

TEST(OutputWindow, Deflate64LongCopiesStayInside) {
  // Copies of 65538 bytes from 65536 back, repeated: the window slides until it is below its
  // write point again.
  std::vector<uint8_t> expected;
  MemoryStream dest;
  OutputWindow out(&dest, true, true, 0, false, nullptr);
  for (int i = 0; i < 65536; ++i) {
    const auto b = static_cast<uint8_t>(i * 7 + (i >> 9));
    out.AddLiteral(b);
    expected.push_back(b);
  }
  for (int k = 0; k < 5; ++k) {
    out.AddLenDist(65538, 65536);
    for (int i = 0; i < 65538; ++i) expected.push_back(expected[expected.size() - 65536]);
    EXPECT_LT(out.Held(), OutputWindow::kWritePoint64);
    EXPECT_GE(out.Held(), 65536);
  }
  EXPECT_EQ(out.Checksum(), testing::ZlibCrc32(expected));
  EXPECT_EQ(dest.Bytes(), expected);
}

}  // namespace
}  // namespace binrepack
