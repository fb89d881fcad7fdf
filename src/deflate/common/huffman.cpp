/*
 * Turns a list of code lengths into the lookup tables of a canonical Huffman code. Build counts
 * the lengths, rejects a set that needs more room than the code space has, derives the first code
 * of each length and then hands out codes in symbol order. The usage given to the constructor
 * decides whether it fills the decode table, the encode table or both. The two fixed trees go
 * through the same Build once and are shared afterwards.
 */
#include "deflate/common/huffman.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "deflate/common/base.h"

namespace binrepack {

namespace {
constexpr int kMaxBits = kMaxCodeBits;
}  // namespace

HuffmanTree::HuffmanTree(int32_t alphabet_size, int32_t def_max_code_len, HuffmanUsage usage)
    : alpha_size_(alphabet_size), def_max_code_len_(def_max_code_len), usage_(usage) {
  BR_CHECK(alphabet_size >= 2,
           "HuffmanTree.Create: a huffman tree must be for at least two symbols");
  BR_CHECK(def_max_code_len >= 1 && def_max_code_len <= kMaxBits,
           "HuffmanTree.Create: the largest code length must be between 1 and 15");
  // The encode table depends only on the alphabet, so it is allocated once here; the decode table
  // depends on the longest length and is made in Build.
  if (usage_ != HuffmanUsage::kDecoding) {
    encodes_ = std::make_unique<int32_t[]>(static_cast<size_t>(alpha_size_));  // zero-filled
  }
}

bool HuffmanTree::IsOverSubscribed(const int32_t* lengths, int32_t count) {
  int32_t counts[kMaxBits + 1] = {};
  for (int32_t i = 0; i < count; ++i) {
    // Lengths outside 1 to 15 are skipped, which also keeps the index inside counts.
    if (lengths[i] > 0 && lengths[i] <= kMaxBits) ++counts[lengths[i]];
  }
  return CodeSpaceUsed(counts) > kCodeSpaceFull;
}

void HuffmanTree::Build(const int32_t* lengths, int32_t start_index, int32_t length_count,
                        const uint8_t* extra_bits, int32_t extra_start) {
  // Encode entries are indexed by symbol, so extra lengths would write past encodes_; pure
  // decoding has no such array.
  BR_CHECK(usage_ == HuffmanUsage::kDecoding || length_count <= alpha_size_,
           "HuffmanTree.Build: more code lengths than symbols in the alphabet");
  const int32_t* lens = lengths + start_index;

  // 1. Counting.
  int32_t counts[kMaxBits + 1] = {};
  max_code_len_ = 0;
  for (int32_t i = 0; i < length_count; ++i) {
    const int32_t n = lens[i];
    // Must come before the counting below, where n is an index into counts.
    if (n > def_max_code_len_) {
      char text[64];
      std::snprintf(text, sizeof text, "HuffmanTree.Build: a code length is greater than %d",
                    def_max_code_len_);
      RaiseAssertion(text, __FILE__, __LINE__);
    }
    BR_CHECK(n >= 0, "HuffmanTree.Build: a code length is negative");
    if (n > max_code_len_) max_code_len_ = n;
    ++counts[n];
  }
  // A set with more codes than room would give codes outside the decode table.
  BR_CHECK(!IsOverSubscribed(lens, length_count),
           "HuffmanTree.Build: the code lengths over-subscribe the code space");

  // A table built again starts as a new one: no code for the symbols past the lengths given.
  if (usage_ != HuffmanUsage::kDecoding && length_count < alpha_size_) {
    std::fill(encodes_.get() + std::max(length_count, 0), encodes_.get() + alpha_size_, 0);
  }

  // 2. Decode table.
  const uint32_t table_size = uint32_t{1} << max_code_len_;
  if (usage_ != HuffmanUsage::kEncoding) {
    decodes_ = std::make_unique<int32_t[]>(table_size);
    std::fill_n(decodes_.get(), table_size, -1);
    // The mask covers the bits above the table index: a longest length of 7 gives 128 entries, and
    // Decode rejects lookups from 128 up.
    mask_ = ~(table_size - 1);
  }

  // 3. First code of each length.
  uint32_t next_code[kMaxBits + 2] = {};
  // Unused symbols take no code space and must not shift the first code.
  counts[0] = 0;
  uint32_t code = 0;
  for (int n = 1; n <= def_max_code_len_; ++n) {
    // Lengths 2, 1, 3, 3 give the first codes 0, 10 and 110 in binary for 1, 2 and 3 bits.
    code = (code + static_cast<uint32_t>(counts[n - 1])) << 1;
    next_code[n] = code;
  }

  // 4. Assignment in symbol order.
  for (int32_t i = 0; i < length_count; ++i) {
    const int32_t n = lens[i];
    if (n == 0) {
      if (usage_ != HuffmanUsage::kDecoding) encodes_[i] = -1;
      continue;
    }
    // Reversed, the code's first bit becomes the lowest bit of the lookup value.
    const uint32_t r = ReverseBits(next_code[n], n);
    const uint32_t x = i >= extra_start ? extra_bits[i - extra_start] : 0;
    const auto entry = static_cast<int32_t>((x << 24) | (static_cast<uint32_t>(n) << 16) |
                                            static_cast<uint32_t>(i));
    if (usage_ != HuffmanUsage::kEncoding) {
      // The bits above the code belong to whatever follows, so each of their values gets the
      // entry: in a 3-bit table, code 10 reverses to 01 and fills indexes 1 and 5.
      for (uint32_t index = r; index < table_size; index += uint32_t{1} << n)
        decodes_[index] = entry;
    }
    if (usage_ != HuffmanUsage::kDecoding) {
      encodes_[i] = static_cast<int32_t>((x << 24) | (static_cast<uint32_t>(n) << 16) | r);
    }
    ++next_code[n];
  }
}

const HuffmanTree& StaticLiteralTree() {
  // The tree is not deleted, so the reference stays valid during static destruction too.
  static const HuffmanTree* const tree = [] {
    auto* t = new HuffmanTree(288, 15, HuffmanUsage::kBoth);
    int32_t lengths[288];
    // These lengths fill the code space exactly (19456 + 7168 + 6144 = 32768), so no 9-bit lookup
    // is left at -1.
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    t->Build(lengths, 0, 288, LengthExtraBits, 257);
    return t;
  }();
  return *tree;
}

const HuffmanTree& StaticDistanceTree() {
  static const HuffmanTree* const tree = [] {
    auto* t = new HuffmanTree(32, 15, HuffmanUsage::kBoth);
    int32_t lengths[32];
    for (int& n : lengths) n = 5;
    t->Build(lengths, 0, 32, DistanceExtraBits, 0);
    return t;
  }();
  return *tree;
}

}  // namespace binrepack
