// Arbitrary bytes as a raw deflate stream, in plain and Deflate64 mode. Where zlib accepts
// the bytes as one complete raw stream, our output and checksum must equal zlib's, and the
// source must be left just after the last byte zlib used.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/zlib_oracle.h"
#include "deflate/codec.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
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
