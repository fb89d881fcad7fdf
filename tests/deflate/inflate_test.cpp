// The decoder on hand-made streams: block kinds, positions, every data error, Deflate64,
// partial size, abort, logging.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/temp_dir.h"
#include "common/zlib_oracle.h"
#include "deflate/common/base.h"
#include "deflate/codec.h"
#include "stream_builder.h"

namespace binrepack {
namespace {

using testing::BitWriter;
using testing::DynamicHeader;

const std::string kPrefix =
    "Inflate error, possibly a corrupted compressed stream. (Internal cause: ";

struct Outcome {
  std::string error;  // the InflateError's message, empty if none
  std::vector<uint8_t> output;
  uint32_t result = 0;
  int64_t source_position = 0;
  int64_t compressed = -1;
  int64_t normal = -1;
};

Outcome RunInflate(const std::vector<uint8_t>& bytes, int32_t options = 15, int64_t partial = 0) {
  MemoryView source(bytes.data(), static_cast<int64_t>(bytes.size()));
  MemoryStream dest;
  DeflateHelper helper;
  helper.SetOptions(options);
  helper.SetPartialSize(partial);
  helper.SetCompressedSize(-1);
  helper.SetNormalSize(-1);
  Outcome run;
  try {
    run.result = Inflate(source, dest, &helper);
  } catch (const InflateError& e) {
    run.error = e.what();
  }
  run.output = dest.TakeBytes();
  run.source_position = source.Position();
  run.compressed = helper.CompressedSize();
  run.normal = helper.NormalSize();
  return run;
}

std::string Cause(const std::string& internal) { return kPrefix + internal + ")"; }

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

TEST(Inflate, SmallHandMadeStreams) {
  const Outcome stored_empty = RunInflate(Bytes({0x01, 0x00, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(stored_empty.error, "");
  EXPECT_TRUE(stored_empty.output.empty());
  EXPECT_EQ(stored_empty.result, 0u);
  EXPECT_EQ(stored_empty.source_position, 5);

  const Outcome one = RunInflate(Bytes({0x4B, 0x04, 0x00, 0xAA, 0xBB}));
  EXPECT_EQ(one.error, "");
  EXPECT_EQ(one.output, Bytes({0x61}));
  EXPECT_EQ(one.result, 0xE8B7BE43u);
  EXPECT_EQ(one.source_position, 3);
  EXPECT_EQ(one.compressed, 3);
  EXPECT_EQ(one.normal, 1);

  const Outcome empty_fixed = RunInflate(Bytes({0x03, 0x00}));
  EXPECT_EQ(empty_fixed.error, "");
  EXPECT_TRUE(empty_fixed.output.empty());
  EXPECT_EQ(empty_fixed.source_position, 2);

  // Cut after its first byte: the missing bits read as zeros and complete a literal 0x60
  // and the end of the block.
  const Outcome cut = RunInflate(Bytes({0x4B}));
  EXPECT_EQ(cut.error, "");
  EXPECT_EQ(cut.output, Bytes({0x60}));
}

TEST(Inflate, DefaultEntryPoint) {
  MemoryView source("\x4B\x04\x00", 3);
  MemoryStream dest;
  EXPECT_EQ(InflateDefault(source, dest), 0xE8B7BE43u);
  EXPECT_EQ(dest.Bytes(), Bytes({0x61}));
}

TEST(Inflate, DataErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string cause;
    int32_t options = 15;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "no more compressed data in stream [InBitStream.ReadBit]"});
  cases.push_back(
      {"block type 3", Bytes({0x07}), "starting new block, but invalid block type [Inflate]"});
  cases.push_back(
      {"stored NLEN", Bytes({0x01, 0x05, 0x00, 0x00, 0x00}),
       "invalid stored block (length and NOT length do not match) [InflateStoredBlock]"});
  cases.push_back({"stored cut", Bytes({0x01, 0x05, 0x00, 0xFA, 0xFF, 0x61, 0x62}),
                   "no more compressed data in stream [InBitStream.ReadBuffer]"});
  {
    BitWriter w;  // a non-final empty stored block, then nothing
    w.Header(false, 0).AlignToByte().Bits(0, 16).Bits(0xFFFF, 16);
    cases.push_back({"non-final then nothing", w.Bytes(),
                     "no more compressed data in stream [InBitStream.ReadBit]"});
  }
  {
    BitWriter w;
    w.Header(true, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4);
    cases.push_back(
        {"HLIT 287", w.Bytes(),
         "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]"});
  }
  {
    BitWriter w;
    w.Header(true, 2).Bits(0, 5).Bits(30, 5).Bits(0, 4);
    cases.push_back(
        {"HDIST 31", w.Bytes(),
         "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]"});
  }
  {
    BitWriter w;  // fixed block: literal 286
    w.Header(true, 1).FixedLit(286).Bits(0, 16);
    cases.push_back({"length symbol 286", w.Bytes(),
                     "decoded an invalid length symbol: greater than 285 [DecodeData]"});
  }
  {
    BitWriter w;  // fixed block: 'a', length 3, distance symbol 30
    w.Header(true, 1).FixedLit('a').FixedLit('b').FixedLit(257).FixedDist(30).Bits(0, 16);
    cases.push_back({"distance symbol 30", w.Bytes(),
                     "decoded an invalid distance symbol: greater than 29 [DecodeData]"});
  }
  {
    BitWriter w;  // two bytes produced, then a copy from three bytes back
    w.Header(true, 1).FixedLit('a').FixedLit('b').FixedLit(257).FixedDist(2).FixedLit(256);
    cases.push_back(
        {"distance too far", w.Bytes(),
         "decoded a distance that reaches before the start of the output [DecodeData]"});
  }
  {
    BitWriter w;
    DynamicHeader h;  // code-length code with four codes of length 1
    h.hclen = 4;
    h.cl_lengths[16] = h.cl_lengths[17] = h.cl_lengths[18] = h.cl_lengths[0] = 1;
    w.Header(true, 2);
    w.Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(1, 3).Bits(1, 3).Bits(1, 3).Bits(1, 3);
    cases.push_back({"code-length code over-subscribed", w.Bytes(),
                     "code lengths of the code-length code over-subscribe the code space "
                     "[InflateDynamicBlock]"});
  }
  {
    BitWriter w;
    DynamicHeader h;
    h.hclen = 4;
    h.cl_lengths[16] = 1;
    h.cl_lengths[0] = 1;
    h.sequence = {{16, 0}};
    w.Header(true, 2);
    h.Write(w);
    cases.push_back({"repeat at first position", w.Bytes(),
                     "decoded a repeat of the previous code length at the first position "
                     "{ReadLitDistCodeLengths}"});
  }
  {
    BitWriter w;
    DynamicHeader h;  // 258 lengths; 257 zeros, then a repeat of 6
    h.hclen = 4;
    h.cl_lengths[16] = 1;
    h.cl_lengths[0] = 1;
    for (int i = 0; i < 257; ++i) h.sequence.push_back({0, 0});
    h.sequence.push_back({16, 3});
    w.Header(true, 2);
    h.Write(w);
    cases.push_back({"repeat past count", w.Bytes(),
                     "decoded a repeat of the previous code length that passes the count of "
                     "lengths {ReadLitDistCodeLengths}"});
  }
  {
    BitWriter w;
    DynamicHeader h;  // the code-length code has one code: '1' starts none
    h.hclen = 4;
    h.cl_lengths[0] = 1;
    w.Header(true, 2);
    h.Write(w);
    w.Bit(1).Bits(0, 16);
    cases.push_back({"no code-length code", w.Bytes(),
                     "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}"});
  }
  {
    BitWriter w;
    DynamicHeader h;  // three literal/length codes of length 1
    h.hclen = 18;
    h.cl_lengths[0] = h.cl_lengths[1] = 1;
    std::vector<int> lengths(258, 0);
    lengths[0] = lengths[1] = lengths[2] = 1;
    h.Plain(lengths);
    w.Header(true, 2);
    h.Write(w);
    cases.push_back(
        {"literal code over-subscribed", w.Bytes(),
         "literal/length code lengths over-subscribe the code space [InflateDynamicBlock]"});
  }
  {
    BitWriter w;
    DynamicHeader h;  // complete literal code, three distance codes of length 1
    h.hclen = 18;
    h.hdist = 3;
    h.cl_lengths[0] = h.cl_lengths[1] = 1;
    std::vector<int> lengths(260, 0);
    lengths[0] = lengths[256] = 1;
    lengths[257] = lengths[258] = lengths[259] = 1;
    h.Plain(lengths);
    w.Header(true, 2);
    h.Write(w);
    cases.push_back({"distance code over-subscribed", w.Bytes(),
                     "distance code lengths over-subscribe the code space [InflateDynamicBlock]"});
  }
  // Incomplete distance code (one code of length 1): the bit '1' starts no distance code.
  auto incomplete_distance = [] {
    BitWriter w;
    DynamicHeader h;
    h.hclen = 18;
    h.hlit = 258;
    h.cl_lengths[0] = 1;
    h.cl_lengths[1] = 2;
    h.cl_lengths[2] = 2;
    std::vector<int> lengths(258, 0);
    lengths['a'] = 1;
    lengths[256] = 2;
    lengths[257] = 2;
    lengths.push_back(1);  // distance symbol 0
    h.Plain(lengths);
    w.Header(true, 2);
    h.Write(w);
    const auto codes =
        testing::CanonicalCodes(std::vector<int>(lengths.begin(), lengths.begin() + 258));
    w.Code(codes['a'], 1).Code(codes[257], 2).Bit(1).Bits(0, 16);
    return w.Bytes();
  };
  cases.push_back({"no distance code", incomplete_distance(),
                   "decoded an invalid distance symbol: greater than 29 [DecodeData]"});
  cases.push_back({"no distance code, Deflate64", incomplete_distance(),
                   "decoded an invalid distance symbol: greater than 31 [DecodeData]",
                   15 | kOptDeflate64});

  for (const auto& c : cases) {
    const Outcome run = RunInflate(c.bytes, c.options);
    EXPECT_EQ(run.error, Cause(c.cause)) << c.name;
    EXPECT_EQ(run.result, 0u) << c.name;
    EXPECT_EQ(run.compressed, -1) << c.name;  // not written after a failure
  }
  // The stored block cut short writes nothing: its bytes never reached the window.
  EXPECT_TRUE(RunInflate(Bytes({0x01, 0x05, 0x00, 0xFA, 0xFF, 0x61, 0x62})).output.empty());
}

TEST(Inflate, FailureKeepsWhatWasDecodedAndPositionsTheSource) {
  // 100000 bytes of a valid stream, then a corrupt block.
  std::vector<uint8_t> data(100000);
  std::mt19937 rng(9);
  for (auto& b : data) b = static_cast<uint8_t>('a' + rng() % 3);
  auto longer = data;
  longer.push_back('a');
  auto stream = testing::ZlibRawDeflate(longer, {}, 100000, Z_SYNC_FLUSH);
  // Cut after the sync flush marker (00 00 FF FF) that follows the first 100000 bytes and
  // append a block of type 3.
  ASSERT_GE(stream.size(), 8u);
  size_t marker = stream.size();
  for (size_t i = stream.size() - 4; i-- > 0;) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0xFF && stream[i + 3] == 0xFF) {
      marker = i + 4;
      break;
    }
  }
  ASSERT_LT(marker, stream.size());
  stream.resize(marker);
  stream.push_back(0x07);
  stream.push_back(0x55);
  const Outcome run = RunInflate(stream);
  EXPECT_EQ(run.error, Cause("starting new block, but invalid block type [Inflate]"));
  EXPECT_TRUE(run.output == data);
  EXPECT_EQ(run.source_position, static_cast<int64_t>(marker + 1));
}

TEST(Inflate, StreamEndsMidByteBeforeOtherData) {
  BitWriter w;
  w.Header(true, 1).FixedLit('x').FixedLit('y').FixedLit(256);  // 3 + 8 + 8 + 7 = 26 bits
  auto bytes = w.Bytes();
  ASSERT_EQ(bytes.size(), 4u);
  bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});
  const Outcome run = RunInflate(bytes);
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, Bytes({'x', 'y'}));
  EXPECT_EQ(run.source_position, 4);
  EXPECT_EQ(run.compressed, 4);
}

// The output a Deflate64 decoder must give for (length, distance) copies after `prefix`.
std::vector<uint8_t> Expand(std::vector<uint8_t> out,
                            const std::vector<std::pair<int, int>>& copies) {
  for (auto [len, dist] : copies) {
    for (int i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
  }
  return out;
}

TEST(Inflate, Deflate64LongLengthsAndFarDistances) {
  // A stored block of 70000 random bytes, then a fixed block with symbol 285 (16 extra
  // bits) and distance symbols 30 and 31 at their extremes.
  std::vector<uint8_t> prefix(70000);
  std::mt19937 rng(11);
  for (auto& b : prefix) b = static_cast<uint8_t>(rng());
  // (extra bits of symbol 285, distance symbol, its extra bits)
  struct Copy {
    int len_extra, dist_symbol, dist_extra;
  };
  const Copy copies[] = {
      {65535, 31, 16383}, {0, 30, 0}, {1000, 31, 0}, {40000, 30, 16383}, {65535, 0, 0}};
  BitWriter fixed;
  for (size_t at = 0; at < prefix.size(); at += 65535) {
    const auto n = static_cast<uint32_t>(std::min<size_t>(65535, prefix.size() - at));
    fixed.Header(false, 0).AlignToByte().Bits(n, 16).Bits(~n & 0xFFFF, 16);
    for (size_t i = 0; i < n; ++i) fixed.Byte(prefix[at + i]);
  }
  std::vector<std::pair<int, int>> expected_copies;
  fixed.Header(true, 1);
  for (const auto& c : copies) {
    fixed.FixedLit(285).Bits(c.len_extra, 16).FixedDist(c.dist_symbol);
    if (c.dist_symbol) fixed.Bits(c.dist_extra, 14);  // symbol 0 has no extra bits
    const int dist_base = c.dist_symbol == 31 ? 49153 : c.dist_symbol == 30 ? 32769 : 1;
    expected_copies.push_back({3 + c.len_extra, dist_base + (c.dist_symbol ? c.dist_extra : 0)});
  }
  fixed.FixedLit(256);
  const auto expected = Expand(prefix, expected_copies);
  const Outcome run = RunInflate(fixed.Bytes(), 15 | kOptDeflate64);
  EXPECT_EQ(run.error, "");
  ASSERT_EQ(run.output.size(), expected.size());
  EXPECT_TRUE(run.output == expected);
  EXPECT_EQ(run.result, testing::ZlibCrc32(expected));
  EXPECT_EQ(run.source_position, static_cast<int64_t>(fixed.Bytes().size()));

  // In plain mode the same symbol 285 is length 258 with no extra bits, so the stream
  // means something else; its distance symbol 31 is an error.
  const Outcome plain = RunInflate(fixed.Bytes());
  EXPECT_EQ(plain.error, Cause("decoded an invalid distance symbol: greater than 29 [DecodeData]"));
}

TEST(Inflate, PlainSymbol285IsLength258) {
  BitWriter w;
  w.Header(true, 1).FixedLit('q').FixedLit(285).FixedDist(0).FixedLit(256);
  const Outcome run = RunInflate(w.Bytes());
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.output, std::vector<uint8_t>(259, 'q'));
}

TEST(Inflate, PartialSizeStops) {
  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 1000);
  const auto stream = testing::ZlibRawDeflate(data);
  for (int64_t partial : {1, 1000, 65536, 100000}) {
    const Outcome run = RunInflate(stream, 15, partial);
    EXPECT_EQ(run.error, "") << partial;
    EXPECT_EQ(run.result, 0u) << partial;
    const int64_t limit = std::min<int64_t>(partial, 65536);
    // The stop comes at the literal or copy that reaches the limit; a copy may pass it by up to
    // 257.
    EXPECT_GE(static_cast<int64_t>(run.output.size()), limit) << partial;
    EXPECT_LT(static_cast<int64_t>(run.output.size()), limit + 258) << partial;
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), data.begin())) << partial;
    EXPECT_EQ(run.normal, static_cast<int64_t>(run.output.size())) << partial;
    EXPECT_GT(run.compressed, 0) << partial;
    EXPECT_LT(run.compressed, static_cast<int64_t>(stream.size())) << partial;
  }
  // Literals only: the stop is exact.
  testing::ZlibParams huffman;
  huffman.strategy = Z_HUFFMAN_ONLY;
  std::vector<uint8_t> skewed(5000);
  for (size_t i = 0; i < skewed.size(); ++i) skewed[i] = static_cast<uint8_t>("aab"[i % 3] + i % 5);
  const Outcome exact = RunInflate(testing::ZlibRawDeflate(skewed, huffman), 15, 1000);
  EXPECT_EQ(exact.output.size(), 1000u);
}

TEST(Inflate, PartialSizeStopLeavesTheLastLiteralUnconsumed) {
  // The literal that reaches the limit is stored before its bits are consumed, so the
  // source stops after the 3 + 8 bits before it: 2 bytes. Long and short streams take
  // different decoding paths and must agree.
  for (int literals : {5, 200}) {
    BitWriter w;
    w.Header(true, 1);
    for (int i = 0; i < literals; ++i) w.FixedLit('a' + i % 20);
    w.FixedLit(256);
    const Outcome run = RunInflate(w.Bytes(), 15, 2);
    EXPECT_EQ(run.error, "") << literals;
    EXPECT_EQ(run.output, Bytes({'a', 'b'})) << literals;
    EXPECT_EQ(run.compressed, 2) << literals;
    EXPECT_EQ(run.source_position, 2) << literals;
  }
}

TEST(Inflate, AbortFromProgressHandler) {
  std::vector<uint8_t> data(300000);
  std::mt19937 rng(12);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const auto stream = testing::ZlibRawDeflate(data);  // incompressible: larger than one refill
  MemoryView source(stream.data(), static_cast<int64_t>(stream.size()));
  MemoryStream dest;
  DeflateHelper helper;
  std::vector<int32_t> seen;
  helper.SetOnProgressStep([&](int32_t percent) {
    seen.push_back(percent);
    if (percent >= 10) throw AbortProgress();
  });
  helper.SetStreamSize(-1);
  EXPECT_EQ(Inflate(source, dest, &helper), 0u);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], static_cast<int32_t>(std::nearbyint(16384.0 * 100 / stream.size())));
  EXPECT_LT(dest.Size(), static_cast<int64_t>(data.size()));
  EXPECT_TRUE(std::equal(dest.Bytes().begin(), dest.Bytes().end(), data.begin()));

  // Without an abort the last report is 100.
  MemoryView again(stream.data(), static_cast<int64_t>(stream.size()));
  MemoryStream out;
  seen.clear();
  helper.SetOnProgressStep([&](int32_t percent) { seen.push_back(percent); });
  EXPECT_EQ(Inflate(again, out, &helper), testing::ZlibCrc32(data));
  EXPECT_EQ(seen.back(), 100);
}

TEST(Inflate, LogFile) {
  testing::TempDir dir;
  const auto log_name = (dir / "inflate.log").string();
  DeflateHelper helper;
  helper.SetLogFile(log_name);
  {
    MemoryView source("\x4B\x04\x00", 3);
    MemoryStream dest;
    Inflate(source, dest, &helper);
  }
  const std::string ok =
      "INFLATING STREAM...\r\nNeed to recompile the app with UseLogging turned on\r\n";
  auto text = testing::ReadFileBytes(log_name);
  EXPECT_EQ(std::string(text.begin(), text.end()), ok);
  {
    MemoryView source("\x07", 1);
    MemoryStream dest;
    EXPECT_THROW(Inflate(source, dest, &helper), InflateError);
  }
  text = testing::ReadFileBytes(log_name);
  EXPECT_EQ(
      std::string(text.begin(), text.end()),
      ok + "Internal exception raised: starting new block, but invalid block type [Inflate]\r\n");
}

TEST(Inflate, StreamErrorsPassUnchanged) {
  const auto stream = testing::ZlibRawDeflate(std::vector<uint8_t>(1000, 'z'));
  MemoryView source(stream.data(), static_cast<int64_t>(stream.size()));
  MemoryView read_only("", 0);  // every write fails
  EXPECT_THROW(InflateDefault(source, read_only), StreamWriteError);
}

}  // namespace
}  // namespace binrepack
