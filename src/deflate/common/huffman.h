// Canonical Huffman code tables, for decoding (direct lookup on the next bits) and encoding
// (bit-reversed codes), and the two fixed tables of the deflate format.
#pragma once

#include <cstdint>
#include <memory>

#include "io/error.h"

namespace binrepack {

// The longest code of the format, and the code space as a count of codes of that length.
inline constexpr int kMaxCodeBits = 15;
inline constexpr int64_t kCodeSpaceFull = int64_t{1} << kMaxCodeBits;

// The part of the code space that codes of these lengths take (counts[n] codes of n bits,
// n = 1 to 15; counts[0] is not read), in units of one 15-bit code: kCodeSpaceFull for a
// complete prefix code, less for an incomplete one, more when the lengths over-subscribe
// the code space and form no prefix code at all.
inline int64_t CodeSpaceUsed(const int32_t (&counts)[kMaxCodeBits + 1]) {
  int64_t used = 0;
  for (int n = 1; n <= kMaxCodeBits; ++n) used += int64_t{counts[n]} << (kMaxCodeBits - n);
  return used;
}

enum class HuffmanUsage : uint8_t { kEncoding = 0, kDecoding = 1, kBoth = 2 };

// One canonical Huffman code. A decode entry, looked up with the next LookupBitLength()
// bits, and an encode entry, looked up by symbol, share one layout:
//   bits 0-15  symbol (decode) or bit-reversed code (encode)
//   bits 16-23 code length
//   bits 24-31 count of extra bits that follow the code
// A lookup value that starts no code, and a symbol whose length is 0, hold -1.
class HuffmanTree {
 public:
  HuffmanTree(int32_t alphabet_size, int32_t def_max_code_len, HuffmanUsage usage);
  HuffmanTree(const HuffmanTree&) = delete;
  HuffmanTree& operator=(const HuffmanTree&) = delete;

  // Symbol i has the length lengths[start_index + i] (0 <= i < length_count) and the extra-bit
  // count extra_bits[i - extra_start] when i >= extra_start, else 0. Pass a one-entry array
  // and extra_start 65535 for no extra bits.
  void Build(const int32_t* lengths, int32_t start_index, int32_t length_count,
             const uint8_t* extra_bits, int32_t extra_start);

  int32_t Decode(uint32_t lookup_bits) const {
    BR_CHECK((lookup_bits & mask_) == 0,
             "HuffmanTree.Decode: trying to decode too many bits, use LookupBitLength property");
    return decodes_[lookup_bits];
  }

  int32_t Encode(int32_t symbol) const {
    BR_CHECK(symbol >= 0 && symbol < alpha_size_,
             "HuffmanTree.Encode: trying to encode a symbol that is not in the alphabet");
    const int32_t entry = encodes_[symbol];
    BR_CHECK(entry != -1, "HuffmanTree.Encode: trying to encode a symbol that was not used");
    return entry;
  }

  int32_t LookupBitLength() const { return max_code_len_; }
  const int32_t* Decodes() const { return decodes_.get(); }
  const int32_t* Encodes() const { return encodes_.get(); }
  int32_t AlphaSize() const { return alpha_size_; }
  HuffmanUsage Usage() const { return usage_; }

  // True when the lengths (none above 15) hold more codes than the code space has room
  // for; such a set is no prefix code. Lengths of 0 are unused symbols.
  static bool IsOverSubscribed(const int32_t* lengths, int32_t count);

 private:
  int32_t alpha_size_;
  std::unique_ptr<int32_t[]> decodes_;
  int32_t def_max_code_len_;
  std::unique_ptr<int32_t[]> encodes_;
  uint32_t mask_ = 0;
  int32_t max_code_len_ = 0;
  HuffmanUsage usage_;
};

// The fixed codes of the deflate format, built once on first use (thread-safe) and read only.
// Literal/length: 288 symbols with the extra bits of LengthExtraBits from symbol 257.
const HuffmanTree& StaticLiteralTree();
// Distance: 32 symbols of length 5 with the extra bits of DistanceExtraBits.
const HuffmanTree& StaticDistanceTree();

// Reverses the bit order of a byte.
struct ByteReverseTable {
  uint8_t values[256];
};
constexpr ByteReverseTable MakeByteReverseTable() {
  ByteReverseTable t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
    t.values[i] = static_cast<uint8_t>(r);
  }
  return t;
}
inline constexpr ByteReverseTable kByteReverse = MakeByteReverseTable();

// `code` reversed in `length` bits (1 to 16), through the byte table.
inline uint32_t ReverseBits(uint32_t code, int32_t length) {
  const uint32_t r16 = (static_cast<uint32_t>(kByteReverse.values[code & 0xFF]) << 8) |
                       kByteReverse.values[(code >> 8) & 0xFF];
  return r16 >> (16 - length);
}

}  // namespace binrepack
