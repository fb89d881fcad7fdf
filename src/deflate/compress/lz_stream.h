// The token buffer between the LZ77 stage and the block writer: literals and matches with
// their symbol counts, the block-full signal and the block's size under the fixed codes.
#pragma once

#include <cstdint>
#include <memory>

#include "deflate/common/base.h"
#include "deflate/common/huffman.h"
#include "deflate/compress/input_window.h"
#include "deflate/compress/package_merge.h"
#include "deflate/compress/translator.h"

namespace binrepack {

class HuffmanTree;
class OutBitStream;

using LitBuckets = int32_t[286];
using DistBuckets = int32_t[32];

class LZStream {
 public:
  // The full signal comes at 32768 tokens at the latest; the driver may add up to three
  // more tokens before it writes the block (a lazy step's match and the last two bytes).
  static constexpr int32_t kMaxTokens = 32768;
  static constexpr int32_t kSpareTokens = 3;
  static constexpr int32_t kTokenRoom = kMaxTokens + kSpareTokens;
  // Bytes behind the literals that the block writer reads (and masks) past the last one.
  static constexpr int32_t kLiteralSpare = 8;

  // A match and the count of literals before it; the literals themselves are kept apart,
  // in their order, so that the block writer emits runs of them without a test per token.
  struct Sequence {
    uint16_t lit_run;
    uint8_t dist_symbol;
    uint16_t len_m1;
    uint16_t dist_m1;
  };

  LZStream(InputWindow* slide_win, bool use_deflate64, Logger* log);
  LZStream(const LZStream&) = delete;
  LZStream& operator=(const LZStream&) = delete;

  // Appends a literal; true means the block must be written now.
  bool AddLiteral(uint8_t ch) {
    lits_[lit_count_++] = ch;
    ++lit_buckets_[ch];
    return MustEmitBlock();
  }
  // Appends a match of length 3..65536 at distance 1..65536; true as for AddLiteral.
  bool AddLenDist(int32_t len, int32_t dist) {
    BR_CHECK(len >= 3 && len <= 65536, "Translator.Translate: length should be 3..65536");
    BR_CHECK(dist >= 1 && dist <= 65536, "Translator.Translate: distance should be 1..65536");
    const int32_t dist_symbol = DistanceSymbol(dist);
    Sequence& s = seqs_[dist_count_++];
    s.lit_run = static_cast<uint16_t>(lit_count_ - run_start_);
    s.dist_symbol = static_cast<uint8_t>(dist_symbol);
    s.len_m1 = static_cast<uint16_t>(len - 1);
    s.dist_m1 = static_cast<uint16_t>(dist - 1);
    run_start_ = lit_count_;
    match_bytes_ += static_cast<uint32_t>(len);
    ++lit_buckets_[LengthSymbol(len)];
    ++dist_buckets_[dist_symbol];
    return MustEmitBlock();
  }
  // Empties the stream for the next block.
  void Clear();
  // Writes every token through the two code tables; no end-of-block symbol.
  void Encode(OutBitStream& bit_strm, const HuffmanTree& lit_tree, const HuffmanTree& dist_tree,
              bool use_deflate64);
  // Copies the next `count` raw source bytes of the block.
  void ReadStoredBuffer(void* buffer, int32_t count);

  int32_t LiteralCount() const { return lit_count_; }
  int32_t LenDistCount() const { return dist_count_; }
  const int32_t* GetLitBuckets() const { return lit_buckets_; }
  const int32_t* GetDistBuckets() const { return dist_buckets_; }
  // Bits of the block body under the fixed codes, end-of-block symbol included.
  int32_t StaticSize() const;
  // Source bytes covered by the tokens.
  uint32_t StoredSize() const { return static_cast<uint32_t>(lit_count_) + match_bytes_; }
  int64_t StartOfs() const { return start_ofs_; }
  // Source offset of the first byte the block covers (the driver sets it one lower when a
  // held-back match becomes the block's first token).
  void SetStartOfs(int64_t value) { start_ofs_ = value; }
  int32_t TokenCount() const { return lit_count_ + dist_count_; }
  Logger* Log() const { return log_; }
  // Working memory of the block encoder, kept for the whole run: the package-merge nodes
  // and lists, and the 65536-byte transfer buffer of stored blocks (allocated on first use).
  PackageMergeWorkspace& Workspace() { return workspace_; }
  // The dynamic block's three code tables, rebuilt for each block rather than allocated anew.
  HuffmanTree& CodeLenTree() { return code_len_tree_; }
  HuffmanTree& LiteralTree() { return literal_tree_; }
  HuffmanTree& DistanceTree() { return distance_tree_; }
  uint8_t* TransferBuffer() {
    if (!transfer_buffer_) transfer_buffer_.reset(new uint8_t[65536]);
    return transfer_buffer_.get();
  }

 private:
  bool MustEmitBlock() const {
    const int32_t t = lit_count_ + dist_count_;
    if ((t & 8191) == 0 && dist_count_ < lit_count_ && EstimateCodedSize() < (StoredSize() >> 1)) {
      return true;
    }
    return t >= kMaxTokens;
  }
  uint32_t EstimateCodedSize() const;

  int32_t lit_count_ = 0;
  int32_t dist_count_ = 0;
  // The literal count at the last match: the start of the literal run since.
  int32_t run_start_ = 0;
  // Source bytes the matches cover.
  uint32_t match_bytes_ = 0;
  int32_t lit_buckets_[286];
  int32_t dist_buckets_[32];
  // kTokenRoom literals, then kTokenRoom sequences.
  std::unique_ptr<uint8_t[]> token_storage_;
  uint8_t* lits_;
  Sequence* seqs_;
  Logger* log_;
  InputWindow* slide_win_;
  int64_t start_ofs_ = 0;
  bool use_deflate64_;
  PackageMergeWorkspace workspace_;
  std::unique_ptr<uint8_t[]> transfer_buffer_;
  HuffmanTree code_len_tree_{19, 7, HuffmanUsage::kEncoding};
  HuffmanTree literal_tree_{286, 15, HuffmanUsage::kEncoding};
  HuffmanTree distance_tree_{use_deflate64_ ? 32 : 30, 15, HuffmanUsage::kEncoding};
};

}  // namespace binrepack
