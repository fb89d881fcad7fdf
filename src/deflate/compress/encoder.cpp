/*
 * Turns one block's collected tokens into Deflate or Deflate64 output. EncodeLZStream derives code
 * lengths from the token counts, run-length codes them through CodeLenStream, and, if asked,
 * compares the dynamic size with the fixed and stored sizes before it writes. Order matters: the
 * counts yield lengths, the lengths yield the header symbols, and the symbol counts yield the code
 * that writes the header. The trees live in the LZStream and are built only once the dynamic form
 * is chosen.
 */
#include "deflate/compress/encoder.h"

#include <algorithm>

#include "deflate/common/huffman.h"
#include "deflate/compress/lz_stream.h"
#include "deflate/compress/out_bit_stream.h"
#include "deflate/compress/package_merge.h"
#include "io/little_endian.h"

namespace binrepack {
namespace {

// An entry packs a code in its low 16 bits and the code's bit count in bits 16 to 23.
inline void WriteCode(OutBitStream& bit_strm, int32_t entry) {
  bit_strm.WriteBits(static_cast<uint32_t>(entry) & 0xFFFF, (entry >> 16) & 0xFF);
}

}  // namespace

// Both pointers refer to the object's own array, so a member-wise copy would point into its
// source.
CodeLenStream::CodeLenStream(Logger* /*log*/) {
  position_ = stream_;
  strm_end_ = stream_;
}

// Splits a run of equal lengths into the fewest repeat symbols the greedy order gives. 150 zeros
// become 18 with extra 127 (138 zeros), then 18 with extra 1 (12 zeros).
void CodeLenStream::FlushRun(int32_t length, int32_t run) {
  if (length == 0) {
    while (run > 0) {
      if (run < 3) {
        for (; run > 0; --run) Emit(0);
        return;
      }
      if (run < 11) {
        Emit(17, run - 3);
        return;
      }
      const int32_t m = std::min(run, 138);
      Emit(18, m - 11);
      run -= m;
    }
    return;
  }
  // Symbol 16 repeats the previous length, so the length itself must come first. A run of 9 fives
  // becomes 5, then 16 with extra 3 (six more), then 5, 5.
  Emit(length);
  --run;
  while (run > 0) {
    if (run < 3) {
      for (; run > 0; --run) Emit(length);
      return;
    }
    const int32_t m = std::min(run, 6);
    Emit(16, m - 3);
    run -= m;
  }
}

// The phase tells how many equal values are held back: one, two, or `run` from three on. Output
// never takes more bytes than `count`, since a two-byte repeat replaces at least three lengths.
// The counters aren't reset here, so they match the stream only after the first Build of an
// object.
void CodeLenStream::Build(const int32_t* lengths, int32_t count) {
  enum class Phase { kStart, kSingle, kPair, kRun };
  strm_end_ = stream_;
  position_ = stream_;
  Phase phase = Phase::kStart;
  int32_t pending = 0;
  int32_t run = 0;
  for (int32_t i = 0; i <= count; ++i) {
    // One extra value, -1, flushes whatever is pending.
    const int32_t v = i < count ? lengths[i] : -1;
    switch (phase) {
      case Phase::kStart:
        pending = v;
        phase = Phase::kSingle;
        break;
      case Phase::kSingle:
        if (v == pending) {
          phase = Phase::kPair;
        } else {
          Emit(pending);
          pending = v;
        }
        break;
      case Phase::kPair:
        if (v == pending) {
          phase = Phase::kRun;
          run = 3;
        } else {
          Emit(pending);
          Emit(pending);
          pending = v;
          phase = Phase::kSingle;
        }
        break;
      case Phase::kRun:
        if (v == pending) {
          ++run;
        } else {
          FlushRun(pending, run);
          pending = v;
          phase = Phase::kSingle;
        }
        break;
    }
  }
}

void CodeLenStream::Encode(OutBitStream& bit_strm, const HuffmanTree& tree) const {
  for (const uint8_t* p = position_; p < strm_end_; ++p) {
    const int32_t s = *p;
    WriteCode(bit_strm, tree.Encode(s));
    if (s > 15) {
      // The byte after a repeat symbol is its extra value, not a symbol, so it is skipped here.
      ++p;
      bit_strm.WriteBits(*p, s == 16 ? 2 : s == 17 ? 3 : 7);
    }
  }
}

int32_t CalcDynamicBitCount(bool use_deflate64, const int32_t* lit_buckets,
                            const int32_t* dist_buckets, const int32_t* code_len_buckets,
                            const int32_t* code_lengths, const int32_t* code_len_code_lengths,
                            int32_t hlit, int32_t hdist, int32_t hclen) {
  const int32_t* b = code_len_buckets;
  const int32_t* c = code_len_code_lengths;
  // 14 bits hold the three counts hlit, hdist and hclen; each code length code then takes 3 bits.
  int32_t bits = 14 + 3 * hclen;
  bits += b[16] * (c[16] + 2) + b[17] * (c[17] + 3) + b[18] * (c[18] + 7);
  // The first three entries of the order are 16, 17 and 18, already added above with their extra
  // bits.
  for (int32_t k = 3; k < hclen; ++k) {
    const int32_t s = CodeLengthOrder[k];
    BR_CHECK(s <= 15, "CalcDynamicBitCount: the index array of codelengths is corrupted");
    bits += b[s] * c[s];
  }
  const int32_t literal_end = std::min(hlit, 257);
  for (int32_t i = 0; i < literal_end; ++i) bits += lit_buckets[i] * code_lengths[i];
  for (int32_t i = 257; i < hlit && i < 285; ++i) {
    bits += lit_buckets[i] * (code_lengths[i] + LengthExtraBits[i - 257]);
  }
  // Symbol 285 is kept apart because its extra bits depend on the format: 16 in Deflate64, none in
  // Deflate.
  if (hlit == 286) bits += lit_buckets[285] * (code_lengths[285] + (use_deflate64 ? 16 : 0));
  for (int32_t d = 0; d < hdist; ++d) {
    bits += dist_buckets[d] * (code_lengths[hlit + d] + DistanceExtraBits[d]);
  }
  return bits;
}

void WriteEndOfBlock(OutBitStream& bit_strm, const HuffmanTree& tree) {
  WriteCode(bit_strm, tree.Encode(256));
}

void WriteStoredBlock(bool final_block, LZStream& lz_strm, OutBitStream& bit_strm, uint32_t count,
                      Logger* /*log*/) {
  // The transfer buffer belongs to the run (allocated at the first stored block).
  uint8_t* buffer = lz_strm.TransferBuffer();
  // 70000 bytes become blocks of 65535 and 4465, and only the last may carry the final bit. A
  // count of 0 writes nothing.
  while (count > 0) {
    const uint32_t n = std::min<uint32_t>(count, 65535);
    count -= n;
    bit_strm.WriteBits(final_block && count == 0 ? 1 : 0, 3);
    bit_strm.AlignToByte();
    uint8_t header[4];
    StoreLE16(header, static_cast<uint16_t>(n));
    // The format wants the length followed by its one's complement, both after byte alignment.
    StoreLE16(header + 2, static_cast<uint16_t>(~n));
    bit_strm.WriteBuffer(header, 4);
    lz_strm.ReadStoredBuffer(buffer, static_cast<int32_t>(n));
    bit_strm.WriteBuffer(buffer, static_cast<int32_t>(n));
  }
  // The tokens were not encoded on this path, so they are dropped here.
  lz_strm.Clear();
}

void WriteStaticBlock(bool final_block, bool use_deflate64, LZStream& lz_strm,
                      OutBitStream& bit_strm, Logger* /*log*/) {
  // The low bit is the final flag and the two above it the block type: 1 here, 0 for stored, 2 for
  // dynamic.
  bit_strm.WriteBits(final_block ? 3 : 2, 3);
  lz_strm.Encode(bit_strm, StaticLiteralTree(), StaticDistanceTree(), use_deflate64);
  WriteEndOfBlock(bit_strm, StaticLiteralTree());
}

void EncodeLZStream(bool final_block, bool use_deflate64, bool choose_by_size, LZStream& lz_strm,
                    OutBitStream& bit_strm, Logger* log) {
  int32_t code_lengths[318];
  int32_t code_len_code_lengths[19];
  // The limit is 15 because 16 to 18 mean repeats in the header.
  GenerateCodeLengths(15, lz_strm.GetLitBuckets(), 286, code_lengths, 0, log, &lz_strm.Workspace());
  int32_t hlit = 286;
  while (code_lengths[hlit - 1] == 0) --hlit;
  // Distance lengths start right at hlit, over the trimmed zeros, so both sets form one sequence
  // and a run may cross the border. The trimming below relies on at least one nonzero distance
  // length.
  GenerateCodeLengths(15, lz_strm.GetDistBuckets(), 32, code_lengths, hlit, log,
                      &lz_strm.Workspace());
  int32_t hdist = 32;
  while (code_lengths[hlit + hdist - 1] == 0) --hdist;
  CodeLenStream code_len_strm(log);
  code_len_strm.Build(code_lengths, hlit + hdist);
  // Limit 7, since these lengths are written in 3 bits each.
  GenerateCodeLengths(7, code_len_strm.Buckets(), 19, code_len_code_lengths, 0, nullptr,
                      &lz_strm.Workspace());
  int32_t hclen = 19;
  while (hclen > 4 && code_len_code_lengths[CodeLengthOrder[hclen - 1]] == 0) --hclen;

  if (choose_by_size) {
    const int64_t d = CalcDynamicBitCount(use_deflate64, lz_strm.GetLitBuckets(),
                                          lz_strm.GetDistBuckets(), code_len_strm.Buckets(),
                                          code_lengths, code_len_code_lengths, hlit, hdist, hclen);
    const int64_t s = lz_strm.StaticSize();
    // In 64 bits: a Deflate64 block may cover more than 256 MiB.
    const int64_t t = (int64_t{lz_strm.StoredSize()} + 4) * 8;
    // All three sizes leave out the 3 header bits. For 1000 input bytes t is (1000 + 4) * 8 =
    // 8032. On a tie dynamic wins over both others, and fixed wins over stored.
    if (s < d) {
      if (t < s) {
        WriteStoredBlock(final_block, lz_strm, bit_strm, lz_strm.StoredSize(), log);
      } else {
        WriteStaticBlock(final_block, use_deflate64, lz_strm, bit_strm, log);
      }
      return;
    }
    if (t < d) {
      WriteStoredBlock(final_block, lz_strm, bit_strm, lz_strm.StoredSize(), log);
      return;
    }
  }

  BR_CHECK(lz_strm.DistanceTree().AlphaSize() == (use_deflate64 ? 32 : 30),
           "EncodeLZStream: the token stream was made for the other variant of the format");
  HuffmanTree& code_len_tree = lz_strm.CodeLenTree();
  static constexpr uint8_t kNoExtraBits[1] = {0};
  code_len_tree.Build(code_len_code_lengths, 0, 19, kNoExtraBits, 65535);
  HuffmanTree& lit_tree = lz_strm.LiteralTree();
  lit_tree.Build(code_lengths, 0, hlit, LengthExtraBits, 257);
  HuffmanTree& dist_tree = lz_strm.DistanceTree();
  dist_tree.Build(code_lengths, hlit, hdist, DistanceExtraBits, 0);

  bit_strm.WriteBits(final_block ? 5 : 4, 3);
  // The counts are stored less their minimum: 5 bits for hlit, 5 for hdist, 4 for hclen. With 286,
  // 30 and 19 the value is 29 + 928 + 15360 = 16317. hlit must be at least 257, so symbol 256
  // needs a nonzero length.
  bit_strm.WriteBits(static_cast<uint32_t>((hlit - 257) + 32 * (hdist - 1) + 1024 * (hclen - 4)),
                     14);
  for (int32_t k = 0; k < hclen; ++k) {
    bit_strm.WriteBits(static_cast<uint32_t>(code_len_code_lengths[CodeLengthOrder[k]]), 3);
  }
  code_len_strm.Encode(bit_strm, code_len_tree);
  lz_strm.Encode(bit_strm, lit_tree, dist_tree, use_deflate64);
  WriteEndOfBlock(bit_strm, lit_tree);
}

}  // namespace binrepack
