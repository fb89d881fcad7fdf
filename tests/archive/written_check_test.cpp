// The checks of what the compressor has just written: decoded from memory or a file and compared
// with the source (DeflatedDataEquals) or with the length and checksum read (DeflatedDataMatches),
// or decoded as it is written (DecodingCheck, for a pipe). Each must accept the sound stream and
// refuse every fault a compressor could make.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/decoding_check.h"
#include "archive/entry_content.h"
#include "common/archive_builder.h"
#include "common/zlib_oracle.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack {
namespace {

using Bytes = std::vector<uint8_t>;

struct Deflated {
  Bytes stream;
  uint32_t checksum = 0;
};

Deflated Compress(const Bytes& input, int32_t format = 0) {
  DeflateHelper helper;
  helper.AssignOptions(helper.Options() | format);
  if (format & kOptDeflate64) helper.SetWindowSize(65536);
  MemoryView source(input.data(), static_cast<int64_t>(input.size()));
  MemoryStream out;
  Deflated d;
  d.checksum = Deflate(source, out, &helper);
  d.stream = out.TakeBytes();
  return d;
}

// A stream written to memory through a DecodingCheck, and its verdict.
bool CheckAsWritten(const Bytes& stream, uint64_t size, uint32_t checksum, int32_t format,
                    size_t piece) {
  MemoryStream target;
  DecodingCheck check(target, format);
  for (size_t at = 0; at < stream.size(); at += piece) {
    check.WriteExact(stream.data() + at, static_cast<int64_t>(std::min(piece, stream.size() - at)));
  }
  const bool matches = check.Matches(size, checksum);
  EXPECT_TRUE(target.Bytes() == stream) << "the bytes must go on to the target unchanged";
  return matches;
}

struct Fault {
  const char* name;
  std::function<void(Bytes& stream, uint64_t& size, uint32_t& checksum)> apply;
  bool accepted;
};

TEST(WrittenCheck, AcceptsTheSoundStreamAndRefusesEveryFault) {
  // More than the DecodingCheck's 1 MiB ring, so that it wraps and the writer waits for the
  // decoder; text compresses well, noise hardly.
  const Bytes text = testing::SampleBytes(3 << 20, 5);
  const Bytes noise = [] {
    Bytes b(1500000);
    uint32_t x = 1;
    for (auto& v : b) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return b;
  }();
  const std::vector<Fault> faults = {
      {"sound", [](Bytes&, uint64_t&, uint32_t&) {}, true},
      {"a bit changed in the middle", [](Bytes& s, uint64_t&, uint32_t&) { s[s.size() / 2] ^= 4; },
       false},
      {"cut short", [](Bytes& s, uint64_t&, uint32_t&) { s.resize(s.size() - 3); }, false},
      {"bytes after the stream's end", [](Bytes& s, uint64_t&, uint32_t&) { s.push_back(0); },
       false},
      {"garbage from the first byte on",
       [](Bytes& s, uint64_t&, uint32_t&) { std::fill(s.begin(), s.begin() + 64, 0xFF); }, false},
      {"another length", [](Bytes&, uint64_t& n, uint32_t&) { ++n; }, false},
      {"another checksum", [](Bytes&, uint64_t&, uint32_t& c) { c ^= 1; }, false},
  };
  for (const Bytes* input : {&text, &noise}) {
    for (int32_t format : {0, kOptDeflate64 | kOptAdler32}) {
      const Deflated d = Compress(*input, format);
      for (const Fault& fault : faults) {
        SCOPED_TRACE(std::string(fault.name) + (input == &text ? ", text" : ", noise") +
                     (format ? ", Deflate64 + Adler-32" : ""));
        Bytes stream = d.stream;
        uint64_t size = input->size();
        uint32_t checksum = d.checksum;
        fault.apply(stream, size, checksum);
        MemoryView view(stream.data(), static_cast<int64_t>(stream.size()));
        EXPECT_EQ(DeflatedDataMatches(view, size, checksum, format), fault.accepted);
        EXPECT_EQ(CheckAsWritten(stream, size, checksum, format, 70000), fault.accepted);
        if (size == input->size() && checksum == d.checksum) {
          // The comparison with the source: the same verdict.
          MemoryView compressed(stream.data(), static_cast<int64_t>(stream.size()));
          MemoryView expected(input->data(), static_cast<int64_t>(input->size()));
          EXPECT_EQ(DeflatedDataEquals(compressed, expected, format), fault.accepted);
        }
      }
    }
  }
}

TEST(WrittenCheck, ComparesWithTheSourceByteForByte) {
  const Bytes input = testing::SampleBytes(200000, 9);
  const Deflated d = Compress(input);
  for (size_t at : {size_t{0}, size_t{100000}, input.size() - 1}) {
    Bytes other = input;
    other[at] ^= 0x80;
    MemoryView compressed(d.stream.data(), static_cast<int64_t>(d.stream.size()));
    MemoryView expected(other.data(), static_cast<int64_t>(other.size()));
    EXPECT_FALSE(DeflatedDataEquals(compressed, expected)) << at;
  }
  Bytes longer = input;
  longer.push_back(1);
  const Bytes shorter(input.begin(), input.end() - 1);
  const Bytes* const sources[] = {&longer, &shorter};
  for (const Bytes* source : sources) {
    MemoryView compressed(d.stream.data(), static_cast<int64_t>(d.stream.size()));
    MemoryView expected(source->data(), static_cast<int64_t>(source->size()));
    EXPECT_FALSE(DeflatedDataEquals(compressed, expected))
        << (source == &longer ? "a source with a byte more" : "a source with a byte less");
  }
  MemoryView compressed(d.stream.data(), static_cast<int64_t>(d.stream.size()));
  MemoryView expected(input.data(), static_cast<int64_t>(input.size()));
  EXPECT_TRUE(DeflatedDataEquals(compressed, expected)) << "the source itself";
}

// Written a byte at a time, or empty: the decoder still gets every byte in order.
TEST(WrittenCheck, DecodesWhateverThePiecesAsTheyAreWritten) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{5000}}) {
    const Bytes input = testing::SampleBytes(size, 3);
    const Deflated d = Compress(input);
    EXPECT_TRUE(CheckAsWritten(d.stream, input.size(), d.checksum, 0, 1)) << size;
  }
}

}  // namespace
}  // namespace binrepack
