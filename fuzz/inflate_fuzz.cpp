// Arbitrary bytes as a raw deflate stream, in plain and Deflate64 mode. Where zlib accepts
// the bytes as one complete raw stream, our output and checksum must equal zlib's, and the
// source must be left just after the last byte zlib used. Whichever way the decoder reads
// (a memory view where it lies, another stream through its buffer) and writes (straight into
// a memory stream with room reserved, or through its window), the outcome is the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/zlib_oracle.h"
#include "deflate/codec.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

struct Outcome {
  std::vector<uint8_t> bytes;
  uint32_t result = 0;
  std::string error;
  int64_t source_position = 0;
  int64_t normal = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome Decode(binrepack::Stream& source, binrepack::MemoryStream& dest, int64_t partial) {
  binrepack::DeflateHelper helper;
  helper.SetPartialSize(partial);
  Outcome o;
  try {
    o.result = binrepack::Inflate(source, dest, &helper);
    o.normal = helper.NormalSize();
  } catch (const binrepack::InflateError& e) {
    o.error = e.what();
  }
  o.bytes = dest.Bytes();
  o.source_position = source.Position();
  return o;
}

void CompareWays(const uint8_t* data, size_t size) {
  using namespace binrepack;
  const int64_t partial = size % 3 == 0 ? static_cast<int64_t>(size * 53 % 90000) : 0;
  MemoryView view(data, static_cast<int64_t>(size));
  MemoryStream plain;
  const Outcome expected = Decode(view, plain, partial);
  MemoryStream stream(std::vector<uint8_t>(data, data + size));
  MemoryStream through;
  if (!(Decode(stream, through, partial) == expected)) Fail("a stream source decodes otherwise");
  MemoryView again(data, static_cast<int64_t>(size));
  MemoryStream reserved;
  // From just too little room for the window to start in it to ample room.
  reserved.Reserve(4400 + static_cast<int64_t>(size * 29 % 200000));
  if (!(Decode(again, reserved, partial) == expected)) Fail("straight into memory differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
  CompareWays(data, size);
  std::vector<uint8_t> expected;
  size_t zlib_consumed = 0;
  const bool zlib_accepts = testing::ZlibRawInflate(data, size, expected, &zlib_consumed);

  for (int32_t options : {15, 15 | kOptDeflate64, 15 | kOptTestOnly | kOptAdler32}) {
    MemoryView source(data, static_cast<int64_t>(size));
    MemoryStream dest;
    DeflateHelper helper;
    helper.SetOptions(options);
    if (options & kOptTestOnly) helper.SetPartialSize(static_cast<int64_t>(size * 37 % 70000));
    try {
      const uint32_t result = Inflate(source, dest, &helper);
      if (options == 15 && zlib_accepts) {
        if (dest.Bytes() != expected) Fail("output differs from zlib's");
        const auto crc =
            static_cast<uint32_t>(crc32(0, expected.data(), static_cast<uInt>(expected.size())));
        if (result != crc) Fail("checksum differs from zlib's");
        if (source.Position() != static_cast<int64_t>(zlib_consumed))
          Fail("source position differs from the bytes zlib used");
      }
      if (source.Position() > static_cast<int64_t>(size) + 3)
        Fail("source left beyond the padded end");
    } catch (const InflateError&) {
      if (options == 15 && zlib_accepts) Fail("rejects a stream that zlib accepts");
    }
  }
  return 0;
}
