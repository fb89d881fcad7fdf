// Hand-made deflate streams for the decoder's tests: an LSB-first bit writer and canonical
// codes computed here, independently of the codec.
#pragma once

#include <cstdint>
#include <vector>

namespace binrepack::testing {

class BitWriter {
 public:
  // `count` bits of `value`, least significant first (header fields, extra bits).
  BitWriter& Bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
    return *this;
  }
  // A Huffman code, most significant bit first.
  BitWriter& Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
    return *this;
  }
  BitWriter& Bit(uint32_t bit) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>((bit & 1) << (count_ % 8));
    ++count_;
    return *this;
  }
  BitWriter& AlignToByte() {
    count_ = (count_ + 7) / 8 * 8;
    return *this;
  }
  BitWriter& Byte(uint8_t b) { return Bits(b, 8); }
  // Fixed-code literal/length symbol.
  BitWriter& FixedLit(int s) {
    if (s < 144) return Code(0x30 + s, 8);
    if (s < 256) return Code(0x190 + s - 144, 9);
    if (s < 280) return Code(s - 256, 7);
    return Code(0xC0 + s - 280, 8);
  }
  BitWriter& FixedDist(int d) { return Code(d, 5); }
  // Header of a final (or not) block of type `type`.
  BitWriter& Header(bool final_block, int type) { return Bit(final_block).Bits(type, 2); }

  size_t BitCount() const { return count_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// Canonical codes (most significant bit first) for a list of code lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int counts[16] = {};
  for (int n : lengths) ++counts[n];
  counts[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int n = 1; n < 16; ++n) {
    code = (code + counts[n - 1]) << 1;
    next[n] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  }
  return codes;
}

// Writes a dynamic block header: the code-length code (lengths for symbols 0-18, sent for
// the first `hclen` positions of the standard order) and then the symbols of `sequence`
// (code-length symbols; symbols 16-18 take their extra value from `extras`).
struct DynamicHeader {
  int hlit = 257;
  int hdist = 1;
  int hclen = 19;
  std::vector<int> cl_lengths = std::vector<int>(19, 0);
  std::vector<std::pair<int, int>> sequence;  // (symbol, extra value)

  void Write(BitWriter& w) const {
    static const int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
    w.Bits(hlit - 257, 5).Bits(hdist - 1, 5).Bits(hclen - 4, 4);
    for (int k = 0; k < hclen; ++k) w.Bits(cl_lengths[kOrder[k]], 3);
    const auto codes = CanonicalCodes(cl_lengths);
    for (const auto& [s, extra] : sequence) {
      w.Code(codes[s], cl_lengths[s]);
      if (s == 16) w.Bits(extra, 2);
      if (s == 17) w.Bits(extra, 3);
      if (s == 18) w.Bits(extra, 7);
    }
  }
  // Sends `lengths` (literal/length then distance) with symbols 0-15 only.
  void Plain(const std::vector<int>& lengths) {
    for (int n : lengths) sequence.push_back({n, 0});
  }
};

}  // namespace binrepack::testing
