// Arbitrary bytes as a raw deflate stream, in plain and Deflate64 mode. Where zlib accepts
// the bytes as one complete raw stream, our output and checksum must equal zlib's.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "deflate/base.h"
#include "deflate/inflate.h"

namespace {

bool ZlibInflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t buffer[1 << 15];
  int rc;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (rc == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

void Fail(const char* what) {
  std::fprintf(stderr, "mismatch: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
  std::vector<uint8_t> expected;
  const bool zlib_accepts = ZlibInflate(data, size, expected);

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
      }
      if (source.Position() > static_cast<int64_t>(size) + 3)
        Fail("source left beyond the padded end");
    } catch (const InflateError&) {
      if (options == 15 && zlib_accepts) Fail("rejects a stream that zlib accepts");
    }
  }
  return 0;
}
