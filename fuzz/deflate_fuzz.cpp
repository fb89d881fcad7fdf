// Arbitrary data and settings: the compressed output must give the data back, through
// zlib (plain deflate) and through our own decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/zlib_oracle.h"
#include "deflate/codec.h"

namespace {

// zlib takes `packed` whole as one complete raw stream and gives back exactly `data`.
bool ZlibInflates(const std::vector<uint8_t>& packed, const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  size_t consumed = 0;
  // All of `packed` must be consumed, so stray bytes after the final block count as a failure. The
  // size test comes before memcmp because an empty vector's data() may be null.
  return binrepack::testing::ZlibRawInflate(packed.data(), packed.size(), out, &consumed) &&
         consumed == packed.size() && out.size() == size &&
         (size == 0 || std::memcmp(out.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace binrepack;
  // The first four bytes are settings and the rest is the data, so an input of exactly four bytes
  // tests empty data.
  if (size < 4) return 0;
  const uint8_t options_byte = data[0];
  const uint8_t tuning = data[1];
  const uint8_t window_code = data[2];
  const uint8_t preset_code = data[3];
  data += 4;
  size -= 4;

  DeflateHelper helper;
  // The zero in slot 0 is a NUL, unlike the character '0' beside it: it skips the preset call and
  // leaves the helper's defaults.
  static const char kPresets[] = {0, '0', '2', 'f', 'n', 's', 'x', 'N'};
  if (kPresets[preset_code & 7] != 0) helper.SetPKZipOption(kPresets[preset_code & 7]);
  if (preset_code & 0x08) {
    // Each two-bit field of `tuning` picks one of three steps, or -1 when it is 3. A `tuning` of
    // 0x1B gives ample length -1, chain length 64 and lazy length 54.
    helper.SetAmpleLength((tuning & 3) == 3 ? -1 : 4 + (tuning & 3) * 40);
    helper.SetChainLength(((tuning >> 2) & 3) == 3 ? -1 : 4 + ((tuning >> 2) & 3) * 30);
    helper.SetMaxLazyLength(((tuning >> 4) & 3) == 3 ? -1 : 4 + ((tuning >> 4) & 3) * 50);
  }
  int32_t options = options_byte & (kOptStored | kOptStatic | kOptDynamic | kOptLazyMatch |
                                    kOptDeflate64 | kOptAdler32);
  if ((options & 7) == 0) options |= kOptDynamic;
  helper.SetOptions(options);
  // The low six bits give 1 to 64 KiB: 5 gives 6144 bytes. Bit 0x40 overrides that with 65536.
  helper.SetWindowSize(1024 * (1 + (window_code & 63)));
  if (window_code & 0x40) helper.SetWindowSize(65536);
  const bool deflate64 = (options & kOptDeflate64) != 0;

  MemoryView source(data, static_cast<int64_t>(size));
  MemoryStream packed;
  const uint32_t checksum = Deflate(source, packed, &helper);
  const std::vector<uint8_t>& bytes = packed.Bytes();
  if (helper.NormalSize() != static_cast<int64_t>(size) || helper.CompressedSize() != packed.Size())
    std::abort();
  // The checksum covers the uncompressed data. Adler-32 starts from 1 and CRC-32 from 0.
  const uint32_t expected = (options & kOptAdler32)
                                ? static_cast<uint32_t>(adler32(1L, data, static_cast<uInt>(size)))
                                : static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
  if (checksum != expected) std::abort();
  // zlib's inflate does not decode Deflate64, so those streams are checked by our own decoder
  // alone.
  if (!deflate64 && !ZlibInflates(bytes, data, size)) std::abort();
  {
    // A fresh helper carries over nothing from compression but the Deflate64 flag. An exception
    // from Inflate is not caught, so it ends the run as a failure too.
    DeflateHelper inflate_helper;
    if (deflate64) inflate_helper.SetOptions(inflate_helper.Options() | kOptDeflate64);
    MemoryView compressed(bytes.data(), static_cast<int64_t>(bytes.size()));
    MemoryStream restored;
    Inflate(compressed, restored, &inflate_helper);
    if (restored.Size() != static_cast<int64_t>(size) ||
        (size != 0 && std::memcmp(restored.Data(), data, size) != 0)) {
      std::abort();
    }
  }
  return 0;
}
