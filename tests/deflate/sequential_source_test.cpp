// The codec on a source read in order (a pipe): every seek it makes on its source stays inside
// what the look-back stream keeps in memory, except the stored-only compressor's seek to the end,
// and the results are those of a source that can be positioned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/zlib_oracle.h"
#include "deflate/codec.h"
#include "deflate_test_support.h"
#include "io/error.h"
#include "io/sequential_stream.h"
#include "io/stream.h"

namespace binrepack {
namespace {

using testing::Append;
using testing::Bytes;

// Delivers at most 1000 bytes per read, like a pipe, and refuses to be positioned.
class PipeLikeSource final : public Stream {
 public:
  explicit PipeLikeSource(const Bytes& data) : data_(data) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min<int64_t>({count, 1000, static_cast<int64_t>(data_.size()) - at_});
    if (n <= 0) return 0;
    std::memcpy(buffer, data_.data() + at_, static_cast<size_t>(n));
    at_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw StreamWriteError(); }
  int64_t Seek(int64_t, SeekOrigin) override { throw Error("the pipe was positioned"); }

 private:
  const Bytes& data_;
  int64_t at_ = 0;
};

// Text, then bytes that do not compress (stored blocks re-read their source), then text.
Bytes MixedInput() {
  Bytes data = testing::TextBytes(400000, 3);
  Append(data, testing::RandomBytes(300000, 4));
  Append(data, testing::TextBytes(300000, 5));
  return data;
}

TEST(SequentialSource, InflateStopsJustAfterTheStream) {
  const Bytes data = MixedInput();
  Bytes stream = testing::ZlibRawDeflate(data);
  const auto stream_size = static_cast<int64_t>(stream.size());
  Append(stream, testing::BytesOf("tail"));
  LookBackStream source(std::make_unique<PipeLikeSource>(stream), 1 << 16);
  MemoryStream out;
  DeflateHelper helper;
  EXPECT_EQ(Inflate(source, out, &helper), testing::ZlibCrc32(data));
  EXPECT_EQ(out.Bytes(), data);
  EXPECT_EQ(helper.CompressedSize(), stream_size);
  EXPECT_EQ(source.Position(), stream_size);
  char tail[5] = {};
  EXPECT_EQ(source.Read(tail, 4), 4);
  EXPECT_STREQ(tail, "tail");
  EXPECT_EQ(source.SpilledBytes(), 0);
}

TEST(SequentialSource, DeflateGivesTheBytesOfAPositionedSource) {
  const Bytes data = MixedInput();
  struct Case {
    const char* name;
    char preset;  // 0: none
    int32_t extra_options;
    bool spills;  // only stored blocks alone need the whole source
  };
  for (const Case& c :
       {Case{"default", 0, 0, false}, Case{"x", 'x', 0, false}, Case{"stored only", '0', 0, true},
        Case{"deflate64", 0, kOptDeflate64, false}}) {
    SCOPED_TRACE(c.name);
    auto settings = [&] {
      auto helper = std::make_unique<DeflateHelper>();
      if (c.preset) helper->SetPKZipOption(c.preset);
      if (c.extra_options) {
        helper->SetOptions(helper->Options() | c.extra_options);
        helper->SetWindowSize(65536);
      }
      return helper;
    };
    MemoryView whole(data.data(), static_cast<int64_t>(data.size()));
    MemoryStream expected;
    auto expected_helper = settings();
    const uint32_t expected_checksum = Deflate(whole, expected, expected_helper.get());

    LookBackStream source(std::make_unique<PipeLikeSource>(data), 1 << 19);
    MemoryStream packed;
    auto helper = settings();
    EXPECT_EQ(Deflate(source, packed, helper.get()), expected_checksum);
    EXPECT_EQ(packed.Bytes(), expected.Bytes());
    EXPECT_EQ(helper->NormalSize(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(source.SpilledBytes() > 0, c.spills);
  }
}

}  // namespace
}  // namespace binrepack
