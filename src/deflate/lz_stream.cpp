/*
 * Buffers a block's literals and matches as compact records, prices the block from its symbol
 * counts, and turns the records into Huffman codes. Clear starts each block, and the size methods
 * read only the counts gathered since then. Encode replays the records from the start with the
 * trees it is given. A block kept as stored bytes is instead fetched again from the source through
 * ReadStoredBuffer.
 */
#include "deflate/lz_stream.h"

#include <algorithm>

#include "deflate/huffman.h"
#include "deflate/out_bit_stream.h"

namespace binrepack {

LZStream::LZStream(InputWindow* slide_win, bool use_deflate64, Logger* log)
    : log_(log),
      slide_win_(slide_win),
      stream_(new uint8_t[kStreamSize]),
      use_deflate64_(use_deflate64),
      translator_(&SharedTranslator()) {
  cur_pos_ = stream_.get();
  strm_end_ = stream_.get();
  Clear();
}

void LZStream::Clear() {
  Rewind();
  strm_end_ = stream_.get();
  lit_count_ = 0;
  dist_count_ = 0;
  stored_size_ = 0;
  start_ofs_ = slide_win_->Position();
  std::fill(std::begin(lit_buckets_), std::end(lit_buckets_), 0);
  // The end-of-block symbol occurs once in each block, so it is counted up front; Encode leaves
  // writing it to the caller.
  lit_buckets_[256] = 1;
  std::fill(std::begin(dist_buckets_), std::end(dist_buckets_), 0);
}

// A rough size in bytes, without building trees: 13 bits per match, 8 per literal, plus exact
// distance extra bits. Ten literals and one match with distance symbol 4 (one extra bit) give 94
// bits, so 11 bytes.
uint32_t LZStream::EstimateCodedSize() const {
  uint32_t bits = 13u * static_cast<uint32_t>(dist_count_) + 8u * static_cast<uint32_t>(lit_count_);
  for (int t = 4; t < 32; ++t)
    bits += static_cast<uint32_t>(dist_buckets_[t]) * DistanceExtraBits[t];
  return bits / 8;
}

// Exact size in bits, not bytes, of the block's data under the fixed code lengths. Symbol 285
// costs 8 bits, plus 16 extra bits in Deflate64.
int32_t LZStream::StaticSize() const {
  int32_t bits = 0;
  for (int s = 0; s < 144; ++s) bits += lit_buckets_[s] * 8;
  for (int s = 144; s < 256; ++s) bits += lit_buckets_[s] * 9;
  bits += lit_buckets_[256] * 7;
  for (int s = 257; s < 280; ++s) bits += lit_buckets_[s] * (7 + LengthExtraBits[s - 257]);
  for (int s = 280; s < 285; ++s) bits += lit_buckets_[s] * (8 + LengthExtraBits[s - 257]);
  bits += lit_buckets_[285] * (use_deflate64_ ? 24 : 8);
  for (int t = 0; t < 32; ++t) bits += dist_buckets_[t] * (5 + DistanceExtraBits[t]);
  return bits;
}

void LZStream::Encode(OutBitStream& bit_strm, const HuffmanTree& lit_tree,
                      const HuffmanTree& dist_tree, bool use_deflate64) {
  Rewind();
  const Translator& translator = *translator_;
  const int32_t* const lit_codes = lit_tree.Encodes();
  const int32_t* const dist_codes = dist_tree.Encodes();
  // Each length of 3 to 258 with its symbol's code and its extra bits, as one bit field
  // (bits 0-31) and its width (bits 32-39); 0 for the lengths whose symbol has no code.
  uint64_t length_codes[256];
  for (int32_t len = 3; len <= 258; ++len) {
    const int32_t s = translator.TranslateLength(len);
    const int32_t e = lit_codes[s];
    length_codes[len - 3] = 0;
    // -1 marks a symbol without a code; using it as an entry would yield bogus bits.
    if (e == -1) continue;
    uint64_t bits = static_cast<uint32_t>(e) & 0xFFFF;
    int32_t count = (e >> 16) & 0xFF;
    if (s == 285) {
      if (use_deflate64) {
        bits |= uint64_t(len - 3) << count;
        count += 16;
      }
    } else {
      bits |= uint64_t(len - LengthBase[s - 257]) << count;
      count += LengthExtraBits[s - 257];
    }
    length_codes[len - 3] = bits | uint64_t(count) << 32;
  }
  for (const uint8_t* p = cur_pos_; p < strm_end_;) {
    if (p[0] != 0) {
      const int32_t e = lit_codes[p[1]];
      bit_strm.Put(static_cast<uint32_t>(e) & 0xFFFF, (e >> 16) & 0xFF);
      p += 2;
      continue;
    }
    // A match record is a zero byte, then length - 1 and distance - 1, low byte first. Storing one
    // less lets 65536 fit in 16 bits.
    const int32_t len = (p[1] | (p[2] << 8)) + 1;
    const int32_t dist = (p[3] | (p[4] << 8)) + 1;
    p += 5;
    if (len <= 258) {
      const uint64_t lc = length_codes[len - 3];
      bit_strm.Put(lc & 0xFFFFFFFF, static_cast<int32_t>(lc >> 32));
    } else {
      // Deflate64 only: symbol 285 with 16 extra bits.
      const int32_t le = lit_tree.Encode(285);
      const int32_t code_len = (le >> 16) & 0xFF;
      bit_strm.Put((static_cast<uint32_t>(le) & 0xFFFF) | uint64_t(len - 3) << code_len,
                   code_len + 16);
    }
    const int32_t t = translator.TranslateDistance(dist);
    BR_CHECK(use_deflate64 || t < 30,
             "LZStream.Encode: a Deflate64 distance symbol has been generated for Deflate");
    const int32_t de = dist_codes[t];
    BR_CHECK(de != -1, "HuffmanTree.Encode: trying to encode a symbol that was not used");
    const int32_t code_len = (de >> 16) & 0xFF;
    // The extra bits go above the code, so one call writes both; the entry's top byte holds their
    // count.
    bit_strm.Put((static_cast<uint32_t>(de) & 0xFFFF) | uint64_t(dist - DistanceBase[t])
                                                            << code_len,
                 code_len + (static_cast<uint32_t>(de) >> 24));
  }
}

// Successive calls walk through the block, because start_ofs_ moves on from where Clear set it.
void LZStream::ReadStoredBuffer(void* buffer, int32_t count) {
  slide_win_->ReadBuffer(buffer, count, start_ofs_);
  start_ofs_ += count;
}

}  // namespace binrepack
