// Every output of the compressor inflates with zlib to exactly its input, for many kinds of
// input and every setting, and the returned checksum is zlib's.
#include <gtest/gtest.h>

#include "common/zlib_oracle.h"
#include "deflate/codec.h"
#include "deflate_test_support.h"

namespace binrepack::testing {
namespace {

// Sends generated data through the compressor and back through a decoder, then compares bytes and
// checksum with the input. Plain deflate output is read by zlib, and the library's own Inflate
// reads both plain and Deflate64 output. Compress turns one table row into helper calls and also
// checks the helper's size counters. For a source too large to hold in memory, one stream computes
// its bytes from the position and another inflates whatever it is given at once, so only a CRC and
// counts remain to be compared.
struct Setting {
  const char* name;
  char preset;      // 0: none
  int32_t options;  // -1: leave
  bool adler32;
};

// The order of the steps matters: preset first, then a full replacement of the options if the row
// gives one, then the Adler flag on top. Setting the flag earlier would let the replacement drop
// it.
Bytes Compress(const Bytes& input, const Setting& setting, uint32_t* checksum) {
  DeflateHelper helper;
  if (setting.preset != 0) helper.SetPKZipOption(setting.preset);
  if (setting.options >= 0) helper.SetOptions(setting.options);
  if (setting.adler32) helper.SetOptions(helper.Options() | kOptAdler32);
  MemoryView source(input.data(), static_cast<int64_t>(input.size()));
  MemoryStream dest;
  *checksum = Deflate(source, dest, &helper);
  // The helper's own counters must agree with what went in and what reached the destination.
  EXPECT_EQ(helper.NormalSize(), static_cast<int64_t>(input.size()));
  EXPECT_EQ(helper.CompressedSize(), static_cast<int64_t>(dest.Size()));
  return dest.TakeBytes();
}

// The preset '0' is a character and is applied like any other letter; the number 0 in the same
// column means that no preset is applied.
const Setting kSettings[] = {
    {"default", 0, -1, false},
    {"adler", 0, -1, true},
    {"preset0", '0', -1, false},
    {"preset2", '2', -1, false},
    {"presetf", 'f', -1, false},
    {"presetn", 'n', -1, false},
    {"presets", 's', -1, false},
    {"presetx", 'x', -1, false},
    {"stored", 0, kOptStored, false},
    {"static", 0, kOptStatic | kOptLazyMatch, false},
    {"dynamic", 0, kOptDynamic | kOptLazyMatch, false},
    {"nolazy", 0, kOptStored | kOptStatic | kOptDynamic, false},
    {"static_dynamic", 0, kOptStatic | kOptDynamic | kOptLazyMatch, false},
};

struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  // Empty, one-byte and two-byte inputs are below the shortest deflate match of 3 bytes, so they
  // can hold literals only.
  inputs.push_back({"empty", {}});
  inputs.push_back({"one", {0x41}});
  inputs.push_back({"two", {0x41, 0x42}});
  inputs.push_back({"abc", BytesOf("abc")});
  inputs.push_back({"zeros_300", Bytes(300, 0)});
  inputs.push_back({"text_5k", TextBytes(5000, 1)});
  inputs.push_back({"random_3k", RandomBytes(3000, 2)});
  inputs.push_back({"runs_200k", RunBytes(200000, 3)});
  inputs.push_back({"text_300k", TextBytes(300000, 4)});
  // Longer than 65535 bytes, the most that one stored block can carry, so the stored setting has
  // to split it into several blocks.
  inputs.push_back({"random_150k", RandomBytes(150000, 5)});
  inputs.push_back({"image_260k", ImageBytes(260000, 6)});
  inputs.push_back({"binary_200k", BinaryBytes(200000, 7)});
  // 290000 bytes whose kind changes three times: text, random, zeros, text.
  Bytes mixed = TextBytes(70000, 8);
  const Bytes r = RandomBytes(90000, 9);
  Append(mixed, r);
  const Bytes z(80000, 0);
  Append(mixed, z);
  const Bytes t = TextBytes(50000, 10);
  Append(mixed, t);
  inputs.push_back({"mixed", mixed});
  return inputs;
}

TEST(DeflateOracle, EverySettingInflatesWithZlibToTheInput) {
  for (const Input& input : Inputs()) {
    for (const Setting& setting : kSettings) {
      SCOPED_TRACE(input.name + " / " + setting.name);
      uint32_t checksum = 0;
      const Bytes packed = Compress(input.data, setting, &checksum);
      Bytes unpacked;
      // A fatal assertion, since comparing the bytes makes no sense after a failed inflate. It
      // ends the whole test, and the trace names the input and setting that failed.
      ASSERT_TRUE(ZlibRawInflate(packed.data(), packed.size(), unpacked));
      ASSERT_EQ(unpacked, input.data);
      // The returned checksum is an Adler-32 only when the flag was set, otherwise a CRC-32.
      EXPECT_EQ(checksum, setting.adler32 ? ZlibAdler32(input.data) : ZlibCrc32(input.data));
    }
  }
}

TEST(DeflateOracle, SeveralMebibytesWithDefaultSettings) {
  Bytes big = TextBytes(3 << 20, 11);
  const Bytes img = ImageBytes(2 << 20, 12);
  Append(big, img);
  // Random bytes do not shrink, so this mebibyte counts in full against the size limit at the end.
  // The limit is 6291456 * 6 / 10 = 3774873 bytes, which leaves the 5 MiB of text and image about
  // 2.6 MiB.
  const Bytes rnd = RandomBytes(1 << 20, 13);
  Append(big, rnd);
  MemoryView source(big.data(), static_cast<int64_t>(big.size()));
  MemoryStream dest;
  const uint32_t crc = DeflateDefault(source, dest);
  EXPECT_EQ(crc, ZlibCrc32(big));
  Bytes unpacked;
  ASSERT_TRUE(ZlibRawInflate(dest.Data(), static_cast<size_t>(dest.Size()), unpacked, nullptr,
                             size_t(1) << 31));
  EXPECT_EQ(unpacked, big);
  // Text and image data really compress.
  EXPECT_LT(dest.Size(), static_cast<int64_t>(big.size()) * 6 / 10);
}

}  // namespace
}  // namespace binrepack::testing


namespace binrepack::testing {
namespace {

// The decoder has to be told the variant, because a raw stream carries no mark for it: length
// symbol 285 means 258 in plain deflate but 3 plus a 16-bit value in Deflate64.
Bytes OwnInflate(const Bytes& packed, bool deflate64) {
  DeflateHelper helper;
  if (deflate64) helper.SetOptions(helper.Options() | kOptDeflate64);
  MemoryView source(packed.data(), static_cast<int64_t>(packed.size()));
  MemoryStream dest;
  Inflate(source, dest, &helper);
  return dest.TakeBytes();
}

TEST(DeflateOracle, OwnDecoderReadsPlainAndDeflate64Output) {
  for (const Input& input : Inputs()) {
    for (bool deflate64 : {false, true}) {
      for (char preset : {'n', 'x', 's'}) {
        SCOPED_TRACE(input.name + (deflate64 ? " / d64 " : " / plain ") + preset);
        DeflateHelper helper;
        helper.SetPKZipOption(preset);
        if (deflate64) {
          helper.SetOptions(helper.Options() | kOptDeflate64);
          // Plain deflate reaches back at most 32768 bytes; the larger window gives the Deflate64
          // runs room for distances up to 65536.
          helper.SetWindowSize(65536);
        }
        MemoryView source(input.data.data(), static_cast<int64_t>(input.data.size()));
        MemoryStream dest;
        const uint32_t crc = Deflate(source, dest, &helper);
        EXPECT_EQ(crc, ZlibCrc32(input.data));
        EXPECT_EQ(OwnInflate(dest.Bytes(), deflate64), input.data);
      }
    }
  }
}

TEST(DeflateOracle, Deflate64FarAndLongMatchesDecode) {
  Bytes data = RandomBytes(60000, 50);
  // Taken before the text is added, so it holds just the first 60000 bytes. Appended after 1000
  // bytes of text, each of its bytes lies exactly 61000 behind its twin.
  const Bytes copy = data;
  Append(data, TextBytes(1000, 51));
  Append(data, copy);                 // about 61000 bytes back
  Append(data, Bytes(200000, 0x5A));  // matches up to 65536 long
  DeflateHelper helper;
  helper.SetOptions(helper.Options() | kOptDeflate64);
  helper.SetWindowSize(65536);
  MemoryView source(data.data(), static_cast<int64_t>(data.size()));
  MemoryStream dest;
  Deflate(source, dest, &helper);
  // The reader keeps a reference to the bytes instead of a copy, so the whole read is done within
  // this one expression; the tokens that come out own their values.
  const auto tokens = BlockReader::Tokens(BlockReader(dest.Bytes(), true).ReadAll());
  // Literals have length and distance 0, so they cannot affect either maximum.
  int max_len = 0, max_dist = 0;
  for (const Token& t : tokens) {
    max_len = std::max(max_len, t.len);
    max_dist = std::max(max_dist, t.dist);
  }
  // The run of 200000 equal bytes has room for three matches of this length, 196608 bytes
  // together.
  EXPECT_EQ(max_len, 65536);
  // Distances from 49153 up use distance symbol 31, which exists only in Deflate64.
  EXPECT_GT(max_dist, 49152);
  EXPECT_EQ(OwnInflate(dest.Bytes(), true), data);
}

}  // namespace
}  // namespace binrepack::testing

namespace binrepack::testing {
namespace {

// A source of `size` generated bytes that holds none of them (runs with some variety).
class GeneratedSource : public Stream {
 public:
  explicit GeneratedSource(int64_t size) : size_(size) {}
  int64_t Read(void* buffer, int64_t count) override {
    // At the end of the data this is 0, which tells the caller that the source is used up.
    const int64_t n = std::min(count, size_ - position_);
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t p = position_ + i;
      // The value depends on the position alone, so a second read gives the same bytes. In each
      // 4096-byte stretch the first 3000 bytes are equal and the rest climb by one: position 4096
      // gives 7, and position 7096 gives (7 + 7096) mod 256 = 191.
      out[i] = static_cast<uint8_t>((p >> 12) * 7 + ((p & 4095) < 3000 ? 0 : p));
    }
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  // Origins other than the beginning and the current position count from the end, so an offset of
  // 0 there returns the size.
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    position_ = origin == SeekOrigin::kBeginning ? offset
                : origin == SeekOrigin::kCurrent ? position_ + offset
                                                 : size_ + offset;
    return position_;
  }

 private:
  int64_t size_;
  int64_t position_ = 0;
};

// A destination that inflates what it receives with zlib and keeps only the CRC-32.
class InflatingSink : public Stream {
 public:
  // Negative window bits tell zlib to expect raw deflate without header or trailer, here with a 32
  // KiB window.
  InflatingSink() { inflateInit2(&z_, -15); }
  ~InflatingSink() override { inflateEnd(&z_); }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    // zlib's input pointer is not const in this declaration, hence the cast; inflate only reads
    // through it.
    z_.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    z_.avail_in = static_cast<uInt>(count);
    // The state carries over between calls, so a block may be cut anywhere between two writes.
    // Once the stream has ended or failed, rc_ is no longer Z_OK and later bytes are counted but
    // not inflated.
    while (z_.avail_in > 0 && rc_ == Z_OK) {
      uint8_t out[1 << 16];
      z_.next_out = out;
      z_.avail_out = sizeof out;
      rc_ = inflate(&z_, Z_NO_FLUSH);
      // The output buffer is reused on each turn, so its bytes must go into the CRC before the
      // next inflate call.
      crc_ = crc32(crc_, out, static_cast<uInt>(sizeof out - z_.avail_out));
      total_ += static_cast<int64_t>(sizeof out - z_.avail_out);
    }
    written_ += count;
    return count;
  }
  // The sink cannot move; any seek just reports how many bytes have been written.
  int64_t Seek(int64_t, SeekOrigin) override { return written_; }
  // True only after zlib has seen the end of the final block, so a stream that stops early is
  // noticed even if its CRC so far is right.
  bool Ended() const { return rc_ == Z_STREAM_END; }
  uint32_t Crc() const { return static_cast<uint32_t>(crc_); }
  int64_t Total() const { return total_; }

 private:
  z_stream z_{};
  int rc_ = Z_OK;
  // With a null buffer, crc32 returns the starting value for a running CRC.
  uLong crc_ = crc32(0L, nullptr, 0);
  int64_t total_ = 0;
  int64_t written_ = 0;
};

// Sources of 2 GiB and more: positions are 64-bit. Slow; run with BINREPACK_LARGE_TESTS=1.
TEST(DeflateOracle, SourcesBeyondTwoGibibytes) {
  if (std::getenv("BINREPACK_LARGE_TESTS") == nullptr)
    GTEST_SKIP() << "set BINREPACK_LARGE_TESTS=1";
  // 2147607105 bytes, just past the largest 32-bit signed value of 2147483647, so a position or
  // size kept in 32 bits would overflow.
  const int64_t size = (int64_t{1} << 31) + 123457;
  GeneratedSource source(size);
  InflatingSink sink;
  DeflateHelper helper;
  const uint32_t crc = Deflate(source, sink, &helper);
  EXPECT_TRUE(sink.Ended());
  EXPECT_EQ(sink.Total(), size);
  EXPECT_EQ(crc, sink.Crc());
  EXPECT_EQ(helper.NormalSize(), size);
}

}  // namespace
}  // namespace binrepack::testing
