// Helpers of the compressor's tests: generated inputs, SHA-256, and a small independent
// reader that lists the blocks and tokens of a raw deflate stream.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/error.h"

namespace binrepack::testing {

using Bytes = std::vector<uint8_t>;

// Gives the tests repeatable inputs, a hash and a decoder that use none of the compressor's code.
// The generators run on wrapping 32-bit arithmetic from a size and a seed, so changing a constant
// or the order of draws changes the bytes and with them any stored hash. BlockReader turns a
// packed stream into blocks of tokens, Tokens joins the blocks into one list, and Expand replays
// such a list into bytes. A test can therefore look at the matches that were chosen as well as at
// the data they produce.
inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Appends `from` to `to` (a loop: gcc 12 warns falsely on vector::insert here).
inline void Append(Bytes& to, const Bytes& from) {
  // Room for the whole sum is taken once, so the loop does not reallocate.
  to.reserve(to.size() + from.size());
  for (uint8_t b : from) to.push_back(b);
}

// Deterministic pseudo-random bytes (xorshift).
inline Bytes RandomBytes(size_t size, uint32_t seed) {
  Bytes out(size);
  // The multiplication moves neighbouring seeds far apart, and the + 1 starts seed 0 at x = 1. A
  // state of 0 would stay 0 under xorshift and give nothing but zero bytes.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

// Words from a small vocabulary with spaces and line ends: compresses like prose.
inline Bytes TextBytes(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "archive", "entry", "of", "block", "deflate", "a",  "window", "match",  "and",
      "texture", "length",  "code",  "to", "in",    "table",   "is", "bytes",  "stream", "header"};
  Bytes out;
  // The loop stops after a whole word, so it can pass the size by up to 7 bytes: the longest words
  // have 7 letters and a separator follows. The spare 16 bytes cover that.
  out.reserve(size + 16);
  uint32_t x = seed * 2246822519u + 7;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    // The upper bits pick the word because the low bits of such a generator repeat after short
    // periods.
    const char* w = kWords[(x >> 16) % 20];
    while (*w) out.push_back(static_cast<uint8_t>(*w++));
    // On average one separator in 16 is a line end.
    out.push_back(((x >> 8) & 15) == 0 ? '\n' : ' ');
  }
  // Cuts off the overshoot, which may leave the last word incomplete.
  out.resize(size);
  return out;
}

// Runs of repeated bytes of random lengths.
inline Bytes RunBytes(size_t size, uint32_t seed) {
  Bytes out;
  out.reserve(size);
  uint32_t x = seed + 99;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    // The remainder is taken before the 1 is added, so runs are 1 to 700 bytes long: x >> 20 =
    // 1500 gives 1 + 100 = 101.
    const size_t run = 1 + (x >> 20) % 700;
    const uint8_t value = static_cast<uint8_t>(x >> 8);
    // The size test cuts the last run short, so no resize is needed afterwards.
    for (size_t i = 0; i < run && out.size() < size; ++i) out.push_back(value);
  }
  return out;
}

// A 16-bit image with smooth gradients and noise, like texture data.
inline Bytes ImageBytes(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed + 5;
  for (size_t i = 0; i < size; i += 2) {
    const size_t px = i / 2;
    // Rows are 256 pixels wide, so pixel 300 is column 44 of row 1.
    const uint32_t col = px % 256, row = static_cast<uint32_t>(px / 256);
    x = x * 1664525u + 1013904223u;
    // One random bit that flips only the lowest bit of the pixel, so the gradients stay visible
    // under the noise.
    const uint32_t noise = (x >> 28) & 1;
    // Three 5-bit fields, with bit 15 left at 0. Column 80, row 16 gives 10 | 2 << 5 | 6 << 10 =
    // 0x184A before the noise, stored as 4A 18.
    const uint16_t v = static_cast<uint16_t>(
        ((col / 8) | ((row / 8 % 32) << 5) | (((col + row) / 16 % 32) << 10)) ^ noise);
    out[i] = static_cast<uint8_t>(v);
    // With an odd size the last pixel has room for its low byte only.
    if (i + 1 < size) out[i + 1] = static_cast<uint8_t>(v >> 8);
  }
  return out;
}

// Structured binary: records with counters, small integers and repeated tags.
inline Bytes BinaryBytes(size_t size, uint32_t seed) {
  Bytes out;
  out.reserve(size + 32);
  uint32_t x = seed + 17, counter = 0;
  while (out.size() < size) {
    x = x * 22695477u + 1;
    // The counter is stored as two bytes, low byte first, and wraps after 65536 records. Counter
    // 300 is stored as 2C 01, and its triple, 900, keeps only the low byte 84.
    const uint8_t rec[16] = {'R',
                             'E',
                             'C',
                             0,
                             static_cast<uint8_t>(counter),
                             static_cast<uint8_t>(counter >> 8),
                             0,
                             0,
                             static_cast<uint8_t>(x >> 24),
                             static_cast<uint8_t>((x >> 16) & 3),
                             0,
                             0,
                             static_cast<uint8_t>(counter * 3),
                             0xFF,
                             0xFF,
                             static_cast<uint8_t>(x >> 8)};
    out.insert(out.end(), rec, rec + 16);
    ++counter;
  }
  // Records are added whole, so up to 15 bytes of the last one are cut off here.
  out.resize(size);
  return out;
}

// SHA-256 (FIPS 180-4) as lower-case hex.
inline std::string Sha256Hex(const Bytes& data) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  Bytes m = data;
  // Taken from the unpadded data, since the padding must record the length of the message itself.
  const uint64_t bit_len = uint64_t{data.size()} * 8;
  // The marker byte is always added, then zeros until 8 bytes remain in the block for the length.
  // For 3 bytes that means 80, 52 zeros and the length 24, 64 bytes in all. For 56 bytes the
  // length no longer fits and a second block is filled.
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  // The length is written with its highest byte first, as the message words are.
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(bit_len >> (8 * i)));
  // Holds for n from 1 to 31; with n = 0 the left shift by 32 would be undefined. The calls below
  // use 2 to 25.
  auto rotr = [](uint32_t v, int n) { return (v >> n) | (v << (32 - n)); };
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = (uint32_t{m[off + 4 * i]} << 24) | (uint32_t{m[off + 4 * i + 1]} << 16) |
             (uint32_t{m[off + 4 * i + 2]} << 8) | m[off + 4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // Each word needs those 16, 15, 7 and 2 places back, so the loop must run upwards from 16.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The variables move down one place, from the last to the first, so each is read before it
      // is overwritten. t1 and t2 are worked out beforehand because they need the old values.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // Adding to the earlier state instead of replacing it makes each block's result depend on all
    // blocks before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
  std::string hex;
  char buf[9];
  for (uint32_t v : h) {
    // Eight digits with leading zeros plus the terminator fill the 9-byte buffer; without the
    // zeros the text could be shorter than 64 characters and compare unequal.
    std::snprintf(buf, sizeof buf, "%08x", v);
    hex += buf;
  }
  return hex;
}

// One token of a decoded block: a literal (len 0) or a match.
struct Token {
  int len = 0;
  int dist = 0;
  uint8_t lit = 0;
  // The literal byte counts only when len is 0, so two matches with equal length and distance are
  // equal whatever lit holds.
  bool operator==(const Token& o) const {
    return len == o.len && dist == o.dist && (len != 0 || lit == o.lit);
  }
};
inline Token Lit(char c) { return Token{0, 0, static_cast<uint8_t>(c)}; }
inline Token Ref(int len, int dist) { return Token{len, dist, 0}; }

struct Block {
  int type = 0;  // 0 stored, 1 fixed, 2 dynamic
  bool final_block = false;
  std::vector<Token> tokens;  // stored blocks: one literal per byte
};

// Reads a plain raw deflate stream block by block (independent of the codec under test).
class BlockReader {
 public:
  // Keeps a reference to the data, which must outlive the reader.
  explicit BlockReader(const Bytes& data, bool deflate64 = false)
      : data_(data), deflate64_(deflate64) {}

  // Reads up to and including the block marked final; bytes after it are left unread. The bit
  // position is not reset, so a reader serves for one pass.
  std::vector<Block> ReadAll() {
    std::vector<Block> blocks;
    for (;;) {
      Block b;
      b.final_block = Bits(1) != 0;
      b.type = static_cast<int>(Bits(2));
      if (b.type == 0) {
        // Stored data starts on a byte boundary: bit position 3 moves to 8, while 8 stays at 8.
        bit_pos_ = (bit_pos_ + 7) & ~size_t{7};
        const uint32_t len = Bits(16);
        const uint32_t nlen = Bits(16);
        // The second length must be the complement of the first, so 5 has to be followed by
        // 0xFFFA.
        if ((len ^ 0xFFFF) != nlen) throw std::runtime_error("bad stored length");
        for (uint32_t i = 0; i < len; ++i)
          b.tokens.push_back(Token{0, 0, static_cast<uint8_t>(Bits(8))});
      } else if (b.type == 1) {
        // The fixed code covers 288 length and 32 distance symbols, although the last ones have no
        // meaning. They still take up code space, so leaving them out would shift other codes;
        // Codes rejects them if they turn up.
        std::vector<int> lit(288), dist(32, 5);
        for (int i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        Codes(b, lit, dist);
      } else if (b.type == 2) {
        const int hlit = static_cast<int>(Bits(5)) + 257, hdist = static_cast<int>(Bits(5)) + 1;
        const int hclen = static_cast<int>(Bits(4)) + 4;
        // The order in which code lengths are sent. The stream may stop after hclen of them, and
        // the rest stay 0, meaning unused.
        static const int order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::vector<int> cl(19, 0);
        for (int i = 0; i < hclen; ++i) cl[order[i]] = static_cast<int>(Bits(3));
        std::vector<int> lengths;
        // Literal and distance lengths form one sequence, and a repeat may run from the first
        // group into the second, so they are split only once all are read.
        while (static_cast<int>(lengths.size()) < hlit + hdist) {
          const int s = Symbol(cl);
          if (s < 16) {
            lengths.push_back(s);
          } else if (s == 16) {
            const int prev = lengths.back();
            // Repeats the previous length 3 to 6 times.
            for (uint32_t r = 3 + Bits(2); r > 0; --r) lengths.push_back(prev);
          } else {
            // Symbol 17 stands for 3 to 10 zeros and symbol 18 for 11 to 138.
            for (uint32_t r = (s == 17 ? 3 + Bits(3) : 11 + Bits(7)); r > 0; --r)
              lengths.push_back(0);
          }
        }
        Codes(b, std::vector<int>(lengths.begin(), lengths.begin() + hlit),
              std::vector<int>(lengths.begin() + hlit, lengths.begin() + hlit + hdist));
      } else {
        throw std::runtime_error("bad block type");
      }
      blocks.push_back(std::move(b));
      // Asks the stored block, since b has just been moved from.
      if (blocks.back().final_block) return blocks;
    }
  }

  // Tokens of all blocks in order.
  static std::vector<Token> Tokens(const std::vector<Block>& blocks) {
    std::vector<Token> out;
    for (const auto& b : blocks) out.insert(out.end(), b.tokens.begin(), b.tokens.end());
    return out;
  }

 private:
  // Takes the lowest bit of each byte first and builds the value from its lowest bit up. From a
  // first byte of 0x05, Bits(1) gives 1 and then Bits(2) gives 2: a final, dynamic block. With n =
  // 0 it reads nothing and returns 0.
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit_pos_) {
      if (bit_pos_ / 8 >= data_.size()) throw std::runtime_error("out of data");
      v |= static_cast<uint32_t>((data_[bit_pos_ / 8] >> (bit_pos_ % 8)) & 1) << i;
    }
    return v;
  }
  // Canonical decoding, one bit at a time.
  int Symbol(const std::vector<int>& lengths) {
    // Code bits arrive highest first. At each length, first is the lowest code of that length and
    // index is where its symbols start in sorted. With lengths {1, 2, 2} and the bits 1, 0: code 1
    // is past the single 1-bit code, then code 2 equals first, so the result is sorted[1], symbol
    // 1.
    int code = 0, first = 0, index = 0;
    std::vector<int> count(16, 0);
    for (int l : lengths) ++count[l];
    // Length 0 marks a symbol without a code; counting those would shift the codes of the real
    // ones.
    count[0] = 0;
    std::vector<int> sorted;
    // Canonical codes are handed out by length and then by symbol number, which is the order this
    // double loop produces.
    for (int len = 1; len < 16; ++len)
      for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] == len) sorted.push_back(static_cast<int>(s));
    for (int len = 1; len < 16; ++len) {
      code |= static_cast<int>(Bits(1));
      if (code - count[len] < first) return sorted[index + (code - first)];
      index += count[len];
      first += count[len];
      first <<= 1;
      code <<= 1;
    }
    throw std::runtime_error("bad code");
  }
  void Codes(Block& b, const std::vector<int>& lit, const std::vector<int>& dist) {
    static const int lbase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int dbase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                  17,   25,   33,   49,    65,    97,    129,   193,
                                  257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                  4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    for (;;) {
      const int s = Symbol(lit);
      if (s < 256) {
        b.tokens.push_back(Token{0, 0, static_cast<uint8_t>(s)});
      } else if (s == 256) {
        return;
      } else {
        // Symbols 286 and 287 have fixed codes but no length, and would read past the tables.
        if (s > 285) throw std::runtime_error("bad length symbol");
        // In Deflate64, symbol 285 is followed by 16 bits and covers 3 to 65538; in plain deflate
        // it means 258 with no extra bits.
        const int len = (s == 285 && deflate64_)
                            ? 3 + static_cast<int>(Bits(16))
                            : lbase[s - 257] + static_cast<int>(Bits(lextra[s - 257]));
        const int d = Symbol(dist);
        // Symbols 30 and 31 stand for distances above 32768, which only Deflate64 has.
        if (d >= (deflate64_ ? 32 : 30)) throw std::runtime_error("bad distance symbol");
        // From symbol 4 on, each pair of symbols takes one more extra bit. Symbol 10 has (10 - 2)
        // / 2 = 4 bits on a base of 33, so it covers 33 to 48.
        const int de = d < 4 ? 0 : (d - 2) / 2;
        b.tokens.push_back(Token{len, dbase[d] + static_cast<int>(Bits(de)), 0});
      }
    }
  }

  const Bytes& data_;
  bool deflate64_;
  // Counts bits from the start of the stream and runs on across blocks, since a block need not
  // begin on a byte boundary.
  size_t bit_pos_ = 0;
};

// The bytes that a token list stands for.
inline Bytes Expand(const std::vector<Token>& tokens) {
  Bytes out;
  for (const Token& t : tokens) {
    if (t.len == 0) {
      out.push_back(t.lit);
      continue;
    }
    // A match may not reach back before the first byte produced so far.
    if (t.dist > static_cast<int>(out.size())) throw std::runtime_error("distance too far back");
    const size_t from = out.size() - static_cast<size_t>(t.dist);
    // Copies one byte at a time because a match may overlap its own output: after "ab", length 5
    // at distance 2 adds "ababa", reading bytes that this loop has just written.
    for (int i = 0; i < t.len; ++i) out.push_back(out[from + static_cast<size_t>(i)]);
  }
  return out;
}

// Runs `f`, which must fail an internal check whose message contains `text`.
inline void ExpectCheck(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    // Reached only if f returned normally. Exceptions of other types are not caught here and fail
    // the calling test.
    ADD_FAILURE() << "no check failed: " << text;
  } catch (const AssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

}  // namespace binrepack::testing
