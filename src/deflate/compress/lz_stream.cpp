#include "deflate/compress/lz_stream.h"

#include <algorithm>

#include "deflate/common/cpu.h"
#include "deflate/common/huffman.h"
#include "deflate/compress/out_bit_stream.h"

namespace binrepack {

namespace {

// Writes the run of `run` literals from `lit` on (and moves `lit` past them), three at a time
// (45 bits at most join the fewer than 8 pending); a group of fewer is the group of three with
// the codes past the run masked to nothing, so that the short runs between matches cost no
// branch on their length. The bytes read past the run (at most two past the block's last
// literal, in the buffer's spare bytes) are masked. `literal_codes` holds each literal's code
// (bits 0-15) and its length (bits 16-23).
[[gnu::always_inline]] inline void PutLiterals(OutBitStream& bit_strm, OutBitStream::Cursor& c,
                                               const uint32_t* literal_codes, const uint8_t*& lit,
                                               int32_t run) {
  do {
    const uint32_t a = literal_codes[lit[0]] & (0u - static_cast<uint32_t>(run > 0));
    const uint32_t b = literal_codes[lit[1]] & (0u - static_cast<uint32_t>(run > 1));
    const uint32_t d = literal_codes[lit[2]] & (0u - static_cast<uint32_t>(run > 2));
    OutBitStream::Add(c, a & 0xFFFF, a >> 16);
    OutBitStream::Add(c, b & 0xFFFF, b >> 16);
    OutBitStream::Add(c, d & 0xFFFF, d >> 16);
    bit_strm.Flush(c);
    const int32_t n = run < 3 ? run : 3;
    lit += n;
    run -= n;
  } while (run > 0);
}

// Writes the tokens: the literals in their order and the matches, each match after the run
// of literals before it, and the literals after the last match.
template <bool kDeflate64>
[[gnu::always_inline]] inline void EncodeTokensBody(
    OutBitStream& bit_strm, const HuffmanTree& lit_tree, const HuffmanTree& dist_tree,
    const uint8_t* lits, const LZStream::Sequence* seqs, int32_t seq_count, int32_t last_run) {
  const int32_t* const lit_codes = lit_tree.Encodes();
  const int32_t* const dist_codes = dist_tree.Encodes();
  // A literal's entry: its code (bits 0-15) and the code's length (bits 16-23).
  const auto* const literal_codes = reinterpret_cast<const uint32_t*>(lit_codes);
  // Each length of 3 to 258 with its symbol's code and its extra bits, as one bit field
  // (bits 0-31) and its width (bits 32-39); 0 for the lengths whose symbol has no code.
  uint64_t length_codes[256];
  for (int32_t len = 3; len <= 258; ++len) {
    const int32_t s = LengthSymbol(len);
    const int32_t e = lit_codes[s];
    length_codes[len - 3] = 0;
    if (e == -1) continue;
    uint64_t bits = static_cast<uint32_t>(e) & 0xFFFF;
    int32_t count = (e >> 16) & 0xFF;
    if (s == 285) {
      if (kDeflate64) {
        bits |= uint64_t(len - 3) << count;
        count += 16;
      }
    } else {
      bits |= uint64_t(len - LengthBase[s - 257]) << count;
      count += LengthExtraBits[s - 257];
    }
    length_codes[len - 3] = bits | uint64_t(count) << 32;
  }
  // Each distance symbol's code (bits 0-15), code length (bits 16-23) and code length plus
  // extra bits (bits 24-31), with the base distance minus one (bits 32-47).
  uint64_t distance_codes[32];
  const int32_t dist_symbols = kDeflate64 ? 32 : 30;
  for (int32_t t = 0; t < dist_symbols; ++t) {
    const int32_t de = t < dist_tree.AlphaSize() ? dist_codes[t] : -1;
    if (de == -1) {
      distance_codes[t] = 0;
      continue;
    }
    const uint32_t code_len = (static_cast<uint32_t>(de) >> 16) & 0xFF;
    const uint32_t total = code_len + (static_cast<uint32_t>(de) >> 24);
    distance_codes[t] = (static_cast<uint32_t>(de) & 0xFFFF) | code_len << 16 | total << 24 |
                        uint64_t(DistanceBase[t] - 1) << 32;
  }

  OutBitStream::Cursor c = bit_strm.Lend();
  const uint8_t* lit = lits;
  const LZStream::Sequence* const seq_end = seqs + seq_count;
  for (const LZStream::Sequence* s = seqs; s < seq_end; ++s) {
    PutLiterals(bit_strm, c, literal_codes, lit, s->lit_run);
    const uint32_t len_m1 = s->len_m1;
    uint64_t bits;
    uint32_t count;
    if (!kDeflate64 || len_m1 < 258) {
      const uint64_t lc = length_codes[len_m1 - 2];
      bits = lc & 0xFFFFFFFF;
      count = static_cast<uint32_t>(lc >> 32);
    } else {
      // Deflate64 only: symbol 285 with 16 extra bits.
      const uint32_t le = static_cast<uint32_t>(lit_tree.Encode(285));
      const uint32_t code_len = (le >> 16) & 0xFF;
      bits = (le & 0xFFFF) | uint64_t(len_m1 - 2) << code_len;
      count = code_len + 16;
    }
    const uint64_t dc = distance_codes[s->dist_symbol];
    const uint32_t dist_bits =
        (static_cast<uint32_t>(dc) & 0xFFFF) | (s->dist_m1 - static_cast<uint32_t>(dc >> 32))
                                                   << ((static_cast<uint32_t>(dc) >> 16) & 0xFF);
    const uint32_t dist_count = (static_cast<uint32_t>(dc) >> 24) & 0xFF;
    if (kDeflate64) {
      // A length takes up to 31 bits and a distance up to 29: two stores.
      OutBitStream::Add(c, bits, count);
      bit_strm.Flush(c);
      OutBitStream::Add(c, dist_bits, dist_count);
    } else {
      // At most 20 + 28 bits.
      OutBitStream::Add(c, bits | uint64_t(dist_bits) << count, count + dist_count);
    }
    bit_strm.Flush(c);
  }
  PutLiterals(bit_strm, c, literal_codes, lit, last_run);
  bit_strm.Return(c);
}

// The token writer compiled twice on x86-64: once for any processor, and once for processors
// with BMI2, whose shifts by a count in any register (shlx, shrx) take one operation where
// the plain ones take several: the bit writer shifts by a variable count at every code. The
// processor decides once.
template <bool kDeflate64>
void EncodeTokens(OutBitStream& bit_strm, const HuffmanTree& lit_tree, const HuffmanTree& dist_tree,
                  const uint8_t* lits, const LZStream::Sequence* seqs, int32_t seq_count,
                  int32_t last_run) {
  EncodeTokensBody<kDeflate64>(bit_strm, lit_tree, dist_tree, lits, seqs, seq_count, last_run);
}

#ifdef BINREPACK_CPU_X86
template <bool kDeflate64>
__attribute__((target("bmi2"))) void EncodeTokensBmi2(
    OutBitStream& bit_strm, const HuffmanTree& lit_tree, const HuffmanTree& dist_tree,
    const uint8_t* lits, const LZStream::Sequence* seqs, int32_t seq_count, int32_t last_run) {
  EncodeTokensBody<kDeflate64>(bit_strm, lit_tree, dist_tree, lits, seqs, seq_count, last_run);
}
#endif

}  // namespace

LZStream::LZStream(InputWindow* slide_win, bool use_deflate64, Logger* log)
    : token_storage_(new uint8_t[kTokenRoom * (1 + sizeof(Sequence)) + kLiteralSpare]),
      log_(log),
      slide_win_(slide_win),
      use_deflate64_(use_deflate64) {
  seqs_ = reinterpret_cast<Sequence*>(token_storage_.get());
  lits_ = token_storage_.get() + kTokenRoom * sizeof(Sequence);
  Clear();
}

void LZStream::Clear() {
  lit_count_ = 0;
  dist_count_ = 0;
  run_start_ = 0;
  match_bytes_ = 0;
  start_ofs_ = slide_win_->Position();
  std::fill(std::begin(lit_buckets_), std::end(lit_buckets_), 0);
  lit_buckets_[256] = 1;
  std::fill(std::begin(dist_buckets_), std::end(dist_buckets_), 0);
}

uint32_t LZStream::EstimateCodedSize() const {
  uint32_t bits =
      13u * static_cast<uint32_t>(dist_count_) + 8u * static_cast<uint32_t>(LiteralCount());
  for (int t = 4; t < 32; ++t)
    bits += static_cast<uint32_t>(dist_buckets_[t]) * DistanceExtraBits[t];
  return bits / 8;
}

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
  const int32_t* const dist_codes = dist_tree.Encodes();
  for (int32_t t = 0; t < 32; ++t) {
    if (dist_buckets_[t] == 0) continue;
    BR_CHECK(use_deflate64 || t < 30,
             "LZStream.Encode: a Deflate64 distance symbol has been generated for Deflate");
    BR_CHECK(t < dist_tree.AlphaSize() && dist_codes[t] != -1,
             "HuffmanTree.Encode: trying to encode a symbol that was not used");
  }
  // The two bytes past the last literal are read and masked: defined ones.
  lits_[lit_count_] = 0;
  lits_[lit_count_ + 1] = 0;
  const int32_t last_run = lit_count_ - run_start_;
#ifdef BINREPACK_CPU_X86
  if (HasBmi2()) {
    if (use_deflate64) {
      EncodeTokensBmi2<true>(bit_strm, lit_tree, dist_tree, lits_, seqs_, dist_count_, last_run);
    } else {
      EncodeTokensBmi2<false>(bit_strm, lit_tree, dist_tree, lits_, seqs_, dist_count_, last_run);
    }
    return;
  }
#endif
  if (use_deflate64) {
    EncodeTokens<true>(bit_strm, lit_tree, dist_tree, lits_, seqs_, dist_count_, last_run);
  } else {
    EncodeTokens<false>(bit_strm, lit_tree, dist_tree, lits_, seqs_, dist_count_, last_run);
  }
}

void LZStream::ReadStoredBuffer(void* buffer, int32_t count) {
  slide_win_->ReadBuffer(buffer, count, start_ofs_);
  start_ofs_ += count;
}

}  // namespace binrepack
