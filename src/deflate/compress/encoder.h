// The block encoder: stored, fixed-code and dynamic blocks from the token stream, with
// the choice of the smallest.
#pragma once

#include <cstdint>
#include <memory>

#include "deflate/common/base.h"

namespace binrepack {

class HuffmanTree;
class LZStream;
class OutBitStream;

using CodeLenBuckets = int32_t[19];

// Run-length coded code lengths of a dynamic block header.
class CodeLenStream {
 public:
  static constexpr int kStreamSize = 634;

  explicit CodeLenStream(Logger* log);
  CodeLenStream(const CodeLenStream&) = delete;
  CodeLenStream& operator=(const CodeLenStream&) = delete;

  // Replaces the content with the coded form of lengths[0 .. count - 1] and adds the
  // emitted symbols to the counters.
  void Build(const int32_t* lengths, int32_t count);
  // Writes the symbols with their codes from `tree` and their extra bits.
  void Encode(OutBitStream& bit_strm, const HuffmanTree& tree) const;
  const int32_t* Buckets() const { return buckets_; }
  // The coded symbols (each 16, 17 or 18 followed by its extra value).
  const uint8_t* Begin() const { return position_; }
  const uint8_t* End() const { return strm_end_; }

 private:
  void Emit(int32_t symbol) {
    *strm_end_++ = static_cast<uint8_t>(symbol);
    ++buckets_[symbol];
  }
  void Emit(int32_t symbol, int32_t extra) {
    *strm_end_++ = static_cast<uint8_t>(symbol);
    *strm_end_++ = static_cast<uint8_t>(extra);
    ++buckets_[symbol];
  }
  void FlushRun(int32_t length, int32_t run);

  int32_t buckets_[19] = {};
  uint8_t* position_;
  uint8_t stream_[kStreamSize];
  uint8_t* strm_end_;
};

// Size in bits of the dynamic block, without the 3 header bits.
int32_t CalcDynamicBitCount(bool use_deflate64, const int32_t* lit_buckets,
                            const int32_t* dist_buckets, const int32_t* code_len_buckets,
                            const int32_t* code_lengths, const int32_t* code_len_code_lengths,
                            int32_t hlit, int32_t hdist, int32_t hclen);

// Writes the table's code of the end-of-block symbol.
void WriteEndOfBlock(OutBitStream& bit_strm, const HuffmanTree& tree);
// Writes the block's `count` input bytes as stored blocks of at most 65535 bytes, then
// clears the token stream.
void WriteStoredBlock(bool final_block, LZStream& lz_strm, OutBitStream& bit_strm, uint32_t count,
                      Logger* log);
// Writes the tokens as a fixed-code block.
void WriteStaticBlock(bool final_block, bool use_deflate64, LZStream& lz_strm,
                      OutBitStream& bit_strm, Logger* log);
// Writes the token stream as one block: with `choose_by_size` the smallest of stored,
// fixed-code and dynamic, otherwise dynamic.
void EncodeLZStream(bool final_block, bool use_deflate64, bool choose_by_size, LZStream& lz_strm,
                    OutBitStream& bit_strm, Logger* log);

}  // namespace binrepack
