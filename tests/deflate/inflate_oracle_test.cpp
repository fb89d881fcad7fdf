// Streams made by zlib decode byte-exact, with zlib's checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "common/zlib_oracle.h"
#include "deflate/common/base.h"
#include "deflate/codec.h"

namespace binrepack {
namespace {

using testing::ZlibParams;
using testing::ZlibRawDeflate;

// Text-like data with repeats near and far, so that every kind of match occurs.
std::vector<uint8_t> MixedData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n",
                                      "tim ",   "vram ", "clut ",  "0123 "};
  while (out.size() < size) {
    const uint32_t r = rng() % 100;
    if (r < 50) {
      const char* w = words[rng() % 8];
      out.insert(out.end(), w, w + std::strlen(w));
    } else if (r < 70) {
      out.push_back(static_cast<uint8_t>(rng()));
    } else if (r < 80 && out.size() > 40000) {
      // a match at the largest distance
      const size_t from = out.size() - 32768;
      for (int i = 0; i < 300 && out.size() < size; ++i) out.push_back(out[from + i]);
    } else if (out.size() > 10) {
      const size_t dist = 1 + rng() % std::min<size_t>(out.size(), 32768);
      const size_t len = 3 + rng() % 300;
      for (size_t i = 0; i < len && out.size() < size; ++i) out.push_back(out[out.size() - dist]);
    }
  }
  out.resize(size);
  return out;
}

struct Decoded {
  std::vector<uint8_t> bytes;
  uint32_t result;
  int64_t compressed;
  int64_t normal;
  int64_t source_position;
};

Decoded InflateBytes(const std::vector<uint8_t>& stream, int32_t options = 15) {
  MemoryView source(stream.data(), static_cast<int64_t>(stream.size()));
  MemoryStream dest;
  DeflateHelper helper;
  helper.SetOptions(options);
  Decoded d;
  d.result = Inflate(source, dest, &helper);
  d.bytes = dest.TakeBytes();
  d.compressed = helper.CompressedSize();
  d.normal = helper.NormalSize();
  d.source_position = source.Position();
  return d;
}

void ExpectExact(const std::vector<uint8_t>& input, const std::vector<uint8_t>& stream,
                 const std::string& what) {
  const Decoded d = InflateBytes(stream);
  ASSERT_EQ(d.bytes.size(), input.size()) << what;
  ASSERT_TRUE(d.bytes == input) << what;
  EXPECT_EQ(d.result, testing::ZlibCrc32(input)) << what;
  EXPECT_EQ(d.normal, static_cast<int64_t>(input.size())) << what;
  EXPECT_EQ(d.compressed, static_cast<int64_t>(stream.size())) << what;
  EXPECT_EQ(d.source_position, static_cast<int64_t>(stream.size())) << what;
}

TEST(InflateOracle, LevelsStrategiesAndWindows) {
  const auto data = MixedData(300000, 1);
  for (int level = 0; level <= 9; ++level) {
    ZlibParams p;
    p.level = level;
    ExpectExact(data, ZlibRawDeflate(data, p), "level " + std::to_string(level));
  }
  const std::pair<int, const char*> strategies[] = {{Z_DEFAULT_STRATEGY, "default"},
                                                    {Z_FILTERED, "filtered"},
                                                    {Z_HUFFMAN_ONLY, "huffman"},
                                                    {Z_RLE, "rle"},
                                                    {Z_FIXED, "fixed"}};
  for (const auto& [strategy, name] : strategies) {
    ZlibParams p;
    p.strategy = strategy;
    ExpectExact(data, ZlibRawDeflate(data, p), name);
  }
  for (int bits = 9; bits <= 15; ++bits) {
    ZlibParams p;
    p.window_bits = bits;
    p.level = 9;
    ExpectExact(data, ZlibRawDeflate(data, p), "window bits " + std::to_string(bits));
  }
  for (int mem_level : {1, 9}) {
    ZlibParams p;
    p.mem_level = mem_level;
    ExpectExact(data, ZlibRawDeflate(data, p), "mem level " + std::to_string(mem_level));
  }
}

TEST(InflateOracle, Flushes) {
  const auto data = MixedData(200000, 2);
  for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
    for (size_t every : {1u, 7u, 1000u, 40000u}) {
      ExpectExact(data, ZlibRawDeflate(data, {}, every, flush),
                  "flush " + std::to_string(flush) + " every " + std::to_string(every));
    }
  }
}

TEST(InflateOracle, Sizes) {
  for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 100u, 16383u, 16384u, 16385u, 32768u, 65535u, 65536u,
                      65537u, 98304u, 1u << 20, (1u << 20) + 12345u}) {
    const auto data = MixedData(size, static_cast<uint32_t>(size));
    ExpectExact(data, ZlibRawDeflate(data), "size " + std::to_string(size));
    ZlibParams stored;
    stored.level = 0;
    ExpectExact(data, ZlibRawDeflate(data, stored), "stored size " + std::to_string(size));
  }
}

TEST(InflateOracle, LongestMatchesAndRandomData) {
  // Runs of one byte (distance 1, length 258), a 32768-byte period (distance 32768) and
  // incompressible bytes.
  std::vector<uint8_t> data(200000, 'A');
  std::mt19937 rng(3);
  std::vector<uint8_t> period(32768);
  for (auto& b : period) b = static_cast<uint8_t>(rng());
  for (int i = 0; i < 4; ++i) data.insert(data.end(), period.begin(), period.end());
  for (int i = 0; i < 100000; ++i) data.push_back(static_cast<uint8_t>(rng()));
  ZlibParams p;
  p.level = 9;
  ExpectExact(data, ZlibRawDeflate(data, p), "long matches");
  ZlibParams rle;
  rle.strategy = Z_RLE;
  ExpectExact(data, ZlibRawDeflate(data, rle), "rle");
}

TEST(InflateOracle, Adler32AndTestOnly) {
  const auto data = MixedData(150000, 4);
  const auto stream = ZlibRawDeflate(data);
  const Decoded adler = InflateBytes(stream, 15 | kOptAdler32);
  EXPECT_TRUE(adler.bytes == data);
  EXPECT_EQ(adler.result, testing::ZlibAdler32(data));

  const Decoded test_only = InflateBytes(stream, 15 | kOptTestOnly);
  EXPECT_TRUE(test_only.bytes.empty());
  EXPECT_EQ(test_only.result, testing::ZlibCrc32(data));
  EXPECT_EQ(test_only.normal, static_cast<int64_t>(data.size()));
  EXPECT_EQ(test_only.compressed, static_cast<int64_t>(stream.size()));
}

TEST(InflateOracle, Deflate64ModeDecodesPlainStreams) {
  // Without symbols 285, 30 and 31 (zlib's length 258 is symbol 285, so keep matches short)
  // a plain stream means the same in Deflate64 mode.
  std::vector<uint8_t> data;
  std::mt19937 rng(5);
  while (data.size() < 100000) {
    data.push_back(static_cast<uint8_t>('a' + rng() % 4));
  }
  ZlibParams p;
  p.strategy = Z_HUFFMAN_ONLY;
  const auto stream = ZlibRawDeflate(data, p);
  const Decoded d = InflateBytes(stream, 15 | kOptDeflate64);
  EXPECT_TRUE(d.bytes == data);
  EXPECT_EQ(d.result, testing::ZlibCrc32(data));
}

TEST(InflateOracle, StreamAtAnOffsetFollowedByData) {
  const auto data = MixedData(70000, 6);
  const auto stream = ZlibRawDeflate(data);
  std::vector<uint8_t> file(13, 0xEE);
  file.insert(file.end(), stream.begin(), stream.end());
  const uint8_t trailer[] = {0xAA, 0xBB, 0xCC};
  file.insert(file.end(), trailer, trailer + 3);
  MemoryStream source(file);
  source.SetPosition(13);
  MemoryStream dest;
  dest.WriteExact("xy", 2);  // output goes at the destination's position
  DeflateHelper helper;
  EXPECT_EQ(Inflate(source, dest, &helper), testing::ZlibCrc32(data));
  EXPECT_EQ(source.Position(), static_cast<int64_t>(13 + stream.size()));
  EXPECT_EQ(helper.CompressedSize(), static_cast<int64_t>(stream.size()));
  EXPECT_EQ(helper.NormalSize(), static_cast<int64_t>(data.size()));
  ASSERT_EQ(dest.Size(), static_cast<int64_t>(data.size() + 2));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), dest.Data() + 2));
  uint8_t next;
  source.ReadExact(&next, 1);
  EXPECT_EQ(next, 0xAA);
}

// A source that delivers at most 3 bytes per read, as a pipe may: a refill that took one read
// for the end of the source would pad the stream with zeros after 3 bytes.
class TrickleStream final : public Stream {
 public:
  explicit TrickleStream(const std::vector<uint8_t>& data)
      : view_(data.data(), static_cast<int64_t>(data.size())) {}
  int64_t Read(void* buffer, int64_t count) override {
    return view_.Read(buffer, std::min<int64_t>(count, 3));
  }
  int64_t Write(const void* buffer, int64_t count) override { return view_.Write(buffer, count); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return view_.Seek(offset, origin); }

 private:
  MemoryView view_;
};

TEST(InflateOracle, ShortReadsOfTheSource) {
  const auto data = MixedData(120000, 7);
  auto stream = ZlibRawDeflate(data);
  stream.push_back(0x99);
  TrickleStream source(stream);
  MemoryStream dest;
  EXPECT_EQ(InflateDefault(source, dest), testing::ZlibCrc32(data));
  EXPECT_TRUE(dest.Bytes() == data);
  EXPECT_EQ(source.Position(), static_cast<int64_t>(stream.size() - 1));
}

// A memory stream written at its end with room reserved is decoded straight into its bytes,
// moving into the window's own buffer when the room runs out. Whatever the room, the stream
// ends with the same bytes, and the call reports the same checksum, error, sizes and source
// position as with a stream that reserved nothing (which is written through the window).
struct Outcome {
  std::vector<uint8_t> bytes;  // the destination's bytes after the call
  int64_t dest_position = 0;
  uint32_t result = 0;
  std::string error;
  int64_t normal = -1, compressed = -1, source_position = -1;

  bool operator==(const Outcome&) const = default;
};

Outcome InflateInto(MemoryStream& dest, const std::vector<uint8_t>& stream, int64_t partial) {
  MemoryView source(stream.data(), static_cast<int64_t>(stream.size()));
  DeflateHelper helper;
  helper.SetPartialSize(partial);
  Outcome o;
  try {
    o.result = Inflate(source, dest, &helper);
    o.normal = helper.NormalSize();
    o.compressed = helper.CompressedSize();
  } catch (const InflateError& e) {
    o.error = e.what();
  }
  o.bytes = dest.Bytes();
  o.dest_position = dest.Position();
  o.source_position = source.Position();
  return o;
}

TEST(InflateOracle, StraightIntoMemoryWhateverTheRoom) {
  struct Input {
    std::string name;
    std::vector<uint8_t> stream;
    int64_t partial = 0;
    size_t output = 0;  // the decoded size, for the rooms reserved
  };
  std::vector<Input> inputs;
  auto add = [&](const std::string& name, const std::vector<uint8_t>& data, int level) {
    ZlibParams p;
    p.level = level;
    inputs.push_back({name + " level " + std::to_string(level), ZlibRawDeflate(data, p), 0,
                      data.size()});
  };
  for (size_t size : {0u, 1u, 4000u, 4402u, 4403u, 33000u, 70000u, 300000u}) {
    for (int level : {0, 1, 6}) add("size " + std::to_string(size), MixedData(size, 11), level);
  }
  {
    // Copies from 32768 back across every slide of the window.
    std::mt19937 rng(12);
    std::vector<uint8_t> period(32768);
    for (auto& b : period) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> data;
    for (int i = 0; i < 5; ++i) data.insert(data.end(), period.begin(), period.end());
    add("period 32768", data, 9);
  }
  const auto data = MixedData(300000, 13);
  const auto whole = ZlibRawDeflate(data);
  for (size_t cut : {whole.size() / 3, whole.size() - 40, whole.size() - 1}) {
    inputs.push_back({"cut at " + std::to_string(cut),
                      std::vector<uint8_t>(whole.begin(), whole.begin() + cut), 0, data.size()});
  }
  for (size_t at : {whole.size() / 2, whole.size() - 3}) {
    auto damaged = whole;
    damaged[at] ^= 0x5A;
    inputs.push_back({"damaged at " + std::to_string(at), damaged, 0, data.size()});
  }
  for (int64_t partial : {1000, 65536, 200000}) {
    inputs.push_back({"partial " + std::to_string(partial), whole, partial, data.size()});
  }

  for (const Input& in : inputs) {
    SCOPED_TRACE(in.name);
    MemoryStream plain;
    const Outcome expected = InflateInto(plain, in.stream, in.partial);
    if (in.partial == 0 && expected.error.empty()) {
      ASSERT_TRUE(expected.bytes == testing::ZlibRawInflate(in.stream));
      // Straight into memory the checksum runs in pieces as the stream grows; each way must
      // give the checksum of all the bytes.
      ASSERT_EQ(expected.result, testing::ZlibCrc32(expected.bytes));
    }
    // A cut stream fails, a damaged one may decode to other bytes or fail.
    if (in.name.starts_with("cut")) {
      ASSERT_FALSE(expected.error.empty());
    }
    if (!in.name.starts_with("cut") && !in.name.starts_with("damaged")) {
      ASSERT_TRUE(expected.error.empty());
    }
    const size_t n = in.output;
    for (size_t room : {n, n + 1, n + 306, n + 5000, n + 200000, n / 2 + 5000, size_t{20000}}) {
      SCOPED_TRACE("room " + std::to_string(room));
      MemoryStream dest;
      dest.Reserve(static_cast<int64_t>(room));
      EXPECT_TRUE(InflateInto(dest, in.stream, in.partial) == expected);
    }
    // After bytes already in the stream: straight in at its end; written over from inside.
    const std::vector<uint8_t> old = {'o', 'l', 'd', 'e', 'r', ' ', 'b', 'y', 't', 'e', 's'};
    for (const int64_t at : {int64_t{11}, int64_t{4}}) {
      SCOPED_TRACE("written at " + std::to_string(at));
      MemoryStream dest(old);
      dest.Reserve(static_cast<int64_t>(n + 100000));
      dest.SetPosition(at);
      Outcome before = expected;
      before.bytes = old;
      before.bytes.resize(std::max<size_t>(old.size(), at + expected.bytes.size()));
      std::copy(expected.bytes.begin(), expected.bytes.end(), before.bytes.begin() + at);
      before.dest_position = at + expected.dest_position;
      EXPECT_TRUE(InflateInto(dest, in.stream, in.partial) == before);
    }
  }
}

}  // namespace
}  // namespace binrepack
