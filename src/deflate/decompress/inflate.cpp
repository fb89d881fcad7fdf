// The decompressor: raw deflate and Deflate64 streams, block by block.
//
// Decoding tables. Each literal/length and distance code decodes through one table of 32-bit
// entries, indexed by the next kLitRootBits (11) or kDistRootBits (8) bits of the stream;
// codes longer than the root continue in a sub-table that the root entry links to. An entry
// carries everything the decoder needs without a second lookup:
//   bits 0-7    the bits to consume: the code's length plus the count of its extra bits
//               (at most 31, so the fast loop subtracts whole entries from a count that it
//               keeps in a byte, and shifts by them unmasked)
//   bits 8-11   the code's length (a link: its sub-table's index bits); the extra bits are
//               the consumed bits above the code: (bits & mask(bits 0-7)) >> bits 8-11
//   bit 13      a literal; bits 16-31 hold the byte
//   bit 14      a link to the sub-table at bits 16-31
//   bit 15      the end of the block (bits 16-31 zero), or no valid symbol (bits 16-31 one)
//   bits 16-31  the literal byte, the length base or the distance base
// A symbol that the stream's variant does not allow (286 and 287, distances 30 and 31 in plain
// deflate) and a lookup value that starts no code of an incomplete code hold the invalid entry.
//
// Two paths. The fast path (DecodeFast, ReadLengthsFast) reads whole bytes from the bit
// stream's 16 KiB buffer into a 64-bit register and stores output through a plain pointer
// into the output window; it decodes up to three literals, or a length and a distance with
// their extra bits, per turn. It runs only while enough input is buffered that no load can
// pass the buffer's end, and while more than kLiteralRoom bytes are left before the window's
// limit. Near the end of the buffer, at the end of the data and just before the window's
// limit, the slow path decodes one symbol at a time through the bit stream's and the window's
// own operations (PeekBits, DiscardBits, AddLiteral), which refill the buffer, report
// progress, and raise "no more compressed data" with their own messages. The fast path stays
// as long as the data does, the slow one handles the edges; both give the same output, errors
// and positions.
//
// Input margin. A refill loads 8 bytes at the read pointer and advances it by at most 7. The
// fast loop checks the read pointer after the refill that ends each turn; a turn after that
// refills at most twice more (three times in Deflate64, whose length extra bits go up to 16),
// and the first turn once more than that, so the loop reads at most 3 * 7 + 8 = 29 bytes past
// a pointer it checked. kInputMargin (32) bytes unread there keep every load inside the
// buffer; the bits that the fast path loaded but did not consume lie in bytes before its read
// pointer, so when it stops, the bit stream finds the words it takes for them in the buffer.
//
// Hand-back. The bit stream keeps at most 32 bits of whole 4-byte words from its buffer, and
// its source position (where Inflate leaves the source) is counted from that state. The fast
// paths' reader (FastBitReader) takes the state on entry and, by its destructor, gives back
// on every exit (the end of a block, a data error, a partial-size stop, a failed write) the
// state that consuming the same bits word by word would have left: so the source position
// after a data error is the same whichever path decoded. A literal's bits are consumed only
// after it is stored and the window had its say (a partial-size stop leaves them unread), as
// the slow path's AddLiteral before DiscardBits does: the fast loop never stores a literal
// that reaches the limit, the slow path does. The output pointer is given back to
// the window the same way (OutputCursor). DecodeFast keeps both states in local variables,
// which no byte store can change, and puts them back into the reader and the cursor before
// each return, each raise and each call into the window.

#include "deflate/codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "deflate/common/cpu.h"
#include "deflate/common/huffman.h"
#include "deflate/decompress/in_bit_stream.h"
#include "deflate/decompress/output_window.h"

namespace binrepack {

namespace {

// The bits of a table entry (see the top of the file).
constexpr uint32_t kLiteral = 1u << 13;
constexpr uint32_t kLink = 1u << 14;
constexpr uint32_t kSpecial = 1u << 15;
constexpr uint32_t kEndOfBlock = kSpecial;
constexpr uint32_t kInvalid = kSpecial | (1u << 16);

constexpr int kLitRootBits = 11;
constexpr int kDistRootBits = 8;
constexpr int kMaxBits = kMaxCodeBits;
constexpr int kMaxDistExtra = 13;  // extra bits of a distance in plain deflate
// At most one sub-table per code longer than the root, each at most 2^(15 - root) entries.
constexpr int kLitTableSize = (1 << kLitRootBits) + 288 * (1 << (kMaxBits - kLitRootBits));
constexpr int kDistTableSize = (1 << kDistRootBits) + 32 * (1 << (kMaxBits - kDistRootBits));

constexpr int kLengthCount = 318;  // 286 literal/length + 32 distance code lengths

// Symbol meanings, without the code length, for plain deflate (index 0) and Deflate64 (1).
struct SymbolEntries {
  uint32_t lit[2][288];
  uint32_t dist[2][32];
};
constexpr SymbolEntries MakeSymbolEntries() {
  SymbolEntries t{};
  for (int mode = 0; mode < 2; ++mode) {
    for (uint32_t s = 0; s < 288; ++s) {
      uint32_t e;
      if (s < 256) {
        e = kLiteral | (s << 16);
      } else if (s == 256) {
        e = kEndOfBlock;
      } else if (s <= 285) {
        uint32_t base = LengthBase[s - 257];
        uint32_t extra = LengthExtraBits[s - 257];
        if (s == 285 && mode == 0) {  // plain deflate: 258 with no extra bits
          base = 258;
          extra = 0;
        }
        e = (base << 16) | extra;
      } else {
        e = kInvalid;
      }
      t.lit[mode][s] = e;
    }
    for (uint32_t d = 0; d < 32; ++d) {
      t.dist[mode][d] = (d >= 30 && mode == 0) ? kInvalid
                                               : (static_cast<uint32_t>(DistanceBase[d]) << 16) |
                                                     static_cast<uint32_t>(DistanceExtraBits[d]);
    }
  }
  return t;
}
constexpr SymbolEntries kSymbols = MakeSymbolEntries();

// The code-length alphabet's meanings: 0 to 15 a length; 16 (2 extra bits) a repeat of the
// previous length, 17 (3) and 18 (7) a run of zeros.
constexpr int kLengthCodeCount = 19;
constexpr int kLengthRootBits = 7;  // the longest code of the code-length code
struct LengthCodeEntries {
  uint32_t values[kLengthCodeCount];
};
constexpr LengthCodeEntries MakeLengthCodeEntries() {
  LengthCodeEntries t{};
  for (uint32_t s = 0; s < kLengthCodeCount; ++s) {
    const uint32_t extra = s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0;
    t.values[s] = (s << 16) | extra;
  }
  return t;
}
constexpr LengthCodeEntries kLengthCodeSymbols = MakeLengthCodeEntries();

struct DecodeTable {
  uint32_t* entries;
  int root_bits;
  int max_len;  // longest code present: the count of bits a lookup needs
};

inline uint32_t Lookup(const uint32_t* table, int root_bits, uint64_t bits) {
  uint32_t e = table[bits & ((1u << root_bits) - 1)];
  if (e & kLink) e = table[(e >> 16) + ((bits >> root_bits) & ((1u << ((e >> 8) & 0xF)) - 1))];
  return e;
}

// How many codes of each length (0 to 15) a list of code lengths has, in all and in each of
// four consecutive parts of the list (the last part takes the rest).
struct LengthCounts {
  static constexpr int kParts = 4;
  int32_t counts[kMaxBits + 1] = {};
  int32_t part[kParts][kMaxBits + 1] = {};
  int part_size = 0;  // the symbols of each part but the last
  int max_len = 0;

  LengthCounts(const int32_t* lengths, int count) : part_size(count / kParts) {
    // One counter per part and length: four chains of increments instead of one.
    const int q = part_size;
    for (int i = 0; i < q; ++i) {
      ++part[0][lengths[i]];
      ++part[1][lengths[q + i]];
      ++part[2][lengths[2 * q + i]];
      ++part[3][lengths[3 * q + i]];
    }
    for (int i = kParts * q; i < count; ++i) ++part[3][lengths[i]];
    for (int n = 0; n <= kMaxBits; ++n) {
      counts[n] = part[0][n] + part[1][n] + part[2][n] + part[3][n];
      if (n > 0 && counts[n] > 0) max_len = n;
    }
  }
  // More codes than the code space has room for: no prefix code.
  bool OverSubscribed() const { return CodeSpaceUsed(counts) > kCodeSpaceFull; }
  // Entries a table with a first level of `root_bits` needs at most: the first level, and for
  // each code longer than that at most one sub-table of 2^(max_len - root_bits) entries.
  int TableBound(int root_bits) const {
    int long_codes = 0;
    for (int n = root_bits + 1; n <= kMaxBits; ++n) long_codes += counts[n];
    const int sub = max_len > root_bits ? 1 << (max_len - root_bits) : 0;
    return (1 << root_bits) + std::min(long_codes, 1 << root_bits) * sub;
  }
};

// Copies the first `filled` entries (a power of two) of `table` after them: inline copies of
// 32 bytes, where a library call per doubling costs more than the bytes for the small ones.
inline void DoubleTable(uint32_t* table, uint32_t filled) {
  if (filled < 8) {
    for (uint32_t i = 0; i < filled; ++i) table[filled + i] = table[i];
    return;
  }
  for (uint32_t i = 0; i < filled; i += 8) std::memcpy(table + filled + i, table + i, 32);
}

// Builds a table from `count` code lengths (not over-subscribed, none above 15) with the
// counts `c` of those lengths; `symbols` gives each symbol's entry without its length.
// Returns the longest code length.
//
// The codes are taken in their canonical order (by length, then by symbol), the code kept
// bit-reversed as the table indexes it. The first level grows by doubling: while it holds
// the 2^n entries of the codes up to n bits, the codes of n + 1 bits fill their entries in a
// copy of it twice as long; so every entry of a short code is written by a block copy rather
// than one store each. A complete code writes every entry; only an incomplete one leaves
// entries to mark invalid.
int BuildTable(uint32_t* table, int capacity, int root_bits, const int32_t* lengths, int count,
               const uint32_t* symbols, const LengthCounts& c) {
  const int max_len = c.max_len;
  const uint32_t root_size = 1u << root_bits;
  const bool complete = CodeSpaceUsed(c.counts) == kCodeSpaceFull;
  // Every symbol in canonical order, those without a code (length 0) first: each part of
  // the list fills its own run of slots per length, so the four parts are placed side by side
  // without waiting on each other's slot counters.
  uint16_t sorted[288];
  int slot[LengthCounts::kParts][kMaxBits + 1];
  for (int n = 0, at = 0; n <= kMaxBits; ++n) {
    for (int p = 0; p < LengthCounts::kParts; ++p) {
      slot[p][n] = at;
      at += c.part[p][n];
    }
  }
  const int q = c.part_size;
  for (int i = 0; i < q; ++i) {
    sorted[slot[0][lengths[i]]++] = static_cast<uint16_t>(i);
    sorted[slot[1][lengths[q + i]]++] = static_cast<uint16_t>(q + i);
    sorted[slot[2][lengths[2 * q + i]]++] = static_cast<uint16_t>(2 * q + i);
    sorted[slot[3][lengths[3 * q + i]]++] = static_cast<uint16_t>(3 * q + i);
  }
  for (int i = LengthCounts::kParts * q; i < count; ++i) {
    sorted[slot[3][lengths[i]]++] = static_cast<uint16_t>(i);
  }
  auto entry_of = [&](int symbol, int n) {
    // The symbol's extra-bit count is in its low byte: add the code's length to it.
    return symbols[symbol] + static_cast<uint32_t>(n) + (static_cast<uint32_t>(n) << 8);
  };
  // The codes are counted in canonical form (the first code of each length is the code after
  // the last one of the length below, shifted left by one); the table indexes a code
  // bit-reversed. Counting rather than stepping the reversed code keeps each entry's index
  // off the chain from one code to the next.
  uint32_t canonical = 0;
  int k = c.counts[0];  // the next symbol of `sorted` (past those without a code)
  uint32_t filled = 2;  // the first level's entries made so far: those of the codes of n bits
  if (!complete) std::fill_n(table, 2, kInvalid);
  const int short_max = std::min(max_len, root_bits);
  for (int n = 1; n <= short_max; ++n) {
    if (n > 1) {
      DoubleTable(table, filled);
      filled <<= 1;
      canonical <<= 1;
    }
    for (int j = 0; j < c.counts[n]; ++j, ++canonical) {
      table[ReverseBits(canonical, n)] = entry_of(sorted[k++], n);
    }
  }
  while (filled < root_size) {
    DoubleTable(table, filled);
    filled <<= 1;
  }
  if (max_len <= root_bits) return max_len;

  // Codes longer than the first level: each prefix (the first root_bits bits) links to a
  // sub-table as long as the longest code with that prefix needs; in canonical order that
  // code is the prefix's last.
  // The second pass reads sub_bits only at the prefixes that the first pass wrote, so the
  // array needs no clearing.
  uint32_t long_codes[288];
  uint8_t sub_bits[1 << kLitRootBits];
  const int first_long = k;
  for (int n = root_bits + 1; n <= max_len; ++n) {
    canonical <<= 1;
    for (int j = 0; j < c.counts[n]; ++j, ++canonical) {
      const uint32_t code = ReverseBits(canonical, n);
      long_codes[k - first_long] = code;
      sub_bits[code & (root_size - 1)] = static_cast<uint8_t>(n - root_bits);
      ++k;
    }
  }
  uint32_t next = root_size;
  k = first_long;
  for (int n = root_bits + 1; n <= max_len; ++n) {
    for (int j = 0; j < c.counts[n]; ++j, ++k) {
      const uint32_t r = long_codes[k - first_long];
      const uint32_t p = r & (root_size - 1);
      uint32_t bits;
      if (sub_bits[p] != 0) {
        // First code of this prefix: the sub-table starts here.
        bits = sub_bits[p];
        BR_CHECK(next + (1u << bits) <= static_cast<uint32_t>(capacity),
                 "DecodeTable: sub-tables exceed the table");
        table[p] = kLink | (bits << 8) | (next << 16);
        if (!complete) std::fill_n(table + next, 1u << bits, kInvalid);
        next += 1u << bits;
        sub_bits[p] = 0;
      } else {
        bits = (table[p] >> 8) & 0xF;
      }
      uint32_t* const sub = table + (table[p] >> 16);
      const uint32_t entry = entry_of(sorted[k], n);
      for (uint32_t q = r >> root_bits; q < (1u << bits); q += 1u << (n - root_bits))
        sub[q] = entry;
    }
  }
  return max_len;
}

// The two tables of a block in one piece, the distance table just before the literal/length
// table: the fast loop reaches both through one register.
struct TableStorage {
  uint32_t dist[kDistTableSize];
  uint32_t lit[kLitTableSize];
};

struct Tables {
  DecodeTable lit;
  DecodeTable dist;
  const TableStorage* storage;  // holds lit and dist
};

// The fixed codes of the format as decoding tables, per variant, built once from the
// process-wide fixed Huffman tables.
const Tables& StaticTables(bool deflate64) {
  struct Storage {
    TableStorage entries[2];
    Tables tables[2];
  };
  static const Storage* const storage = [] {
    auto* s = new Storage;
    int32_t lit_lengths[288], dist_lengths[32];
    for (int i = 0; i < 288; ++i) lit_lengths[i] = (StaticLiteralTree().Encodes()[i] >> 16) & 0xFF;
    for (int i = 0; i < 32; ++i) dist_lengths[i] = (StaticDistanceTree().Encodes()[i] >> 16) & 0xFF;
    for (int mode = 0; mode < 2; ++mode) {
      TableStorage& e = s->entries[mode];
      const int lit_max = BuildTable(e.lit, kLitTableSize, kLitRootBits, lit_lengths, 288,
                                     kSymbols.lit[mode], LengthCounts(lit_lengths, 288));
      const int dist_max = BuildTable(e.dist, kDistTableSize, kDistRootBits, dist_lengths, 32,
                                      kSymbols.dist[mode], LengthCounts(dist_lengths, 32));
      s->tables[mode] = {{e.lit, kLitRootBits, lit_max}, {e.dist, kDistRootBits, dist_max}, &e};
    }
    return s;
  }();
  return storage->tables[deflate64 ? 1 : 0];
}

[[noreturn]] void RaiseInvalidLength() {
  throw InternalInflateError("decoded an invalid length symbol: greater than 285 [DecodeData]");
}
[[noreturn]] void RaiseInvalidDistance(bool deflate64) {
  throw InternalInflateError(
      deflate64 ? "decoded an invalid distance symbol: greater than 31 [DecodeData]"
                : "decoded an invalid distance symbol: greater than 29 [DecodeData]");
}
[[noreturn]] void RaiseDistanceTooFar() {
  throw InternalInflateError(
      "decoded a distance that reaches before the start of the output [DecodeData]");
}

// The lowest `count` (0 to 63) bits of `bits`: one instruction (bzhi) where BMI2 is compiled in.
inline uint64_t LowBits(uint64_t bits, int count) { return bits & ((uint64_t{1} << count) - 1); }

// The lowest (entry & 0xFF) bits of `bits` (at most 63), for the fast loop. With kBmi2 (only in
// code compiled for BMI2) always one bzhi, which takes its count from the low byte of the
// entry as it stands; the compiler otherwise makes one only now and then from the plain
// expression, and masks the count first.
template <bool kBmi2>
[[gnu::always_inline]] inline uint64_t FastLowBits(uint64_t bits, uint32_t entry) {
#ifdef BINREPACK_CPU_X86
  if constexpr (kBmi2) {
    uint64_t low;
    asm("bzhi %q2, %1, %0" : "=r"(low) : "rm"(bits), "r"(entry));
    return low;
  }
#endif
  return LowBits(bits, static_cast<int>(entry & 0xFF));
}

// Bytes that must stay unread in the byte buffer for the fast loop to run one more round:
// its word loads stay inside the buffer, and so does every word a bit-by-bit reader would take.
constexpr int kInputMargin = 32;

// The fast paths' bit reader: whole bytes from the bit stream's byte buffer into a 64-bit
// register. It takes the bit stream's state when made and hands it back when destroyed, so
// every way out of a fast path (the end of a block, a data error, a partial-size stop, a
// failed write) leaves the bit stream as reading the same bits through its own operations
// would. HandBack is called explicitly only where the bit stream is used again while the
// reader still lives.
class FastBitReader {
 public:
  explicit FastBitReader(InBitStream& in)
      : in_(in),
        p_(in.BufPos()),
        usable_(p_ != nullptr && in.BufEnd() - p_ >= kInputMargin),
        p_end_(usable_ ? in.BufEnd() - kInputMargin : p_) {
    Rebase();
    bits_ = buffer0_;
    held_ = bits0_;
  }
  ~FastBitReader() { HandBack(); }
  FastBitReader(const FastBitReader&) = delete;
  FastBitReader& operator=(const FastBitReader&) = delete;

  // False when too little input is buffered for the fast path to start at all.
  bool Usable() const { return usable_; }

  // The reading state as plain values, for a loop that keeps it in registers: for the
  // compiler, a store of an output byte may change any object in memory, this reader too, so
  // the loop works on copies that live nowhere in memory and puts them back (Put) before
  // every way out and every call that may raise.
  struct Registers {
    uint64_t bits;
    int held;
    const uint8_t* p;
  };
  Registers Get() const { return {bits_, held_, p_}; }
  void Put(const Registers& r) {
    bits_ = r.bits;
    held_ = r.held;
    p_ = r.p;
  }
  // The last read pointer at which a refill may run: at least kInputMargin bytes unread.
  const uint8_t* RefillEnd() const { return p_end_; }

  // Gives the state to the bit stream: the reader started with bits0_ bits held (buffer0_)
  // before the whole words at pos0_; it has loaded the bytes up to p_ and holds held_ bits of
  // them. The bit stream then holds at most 31 bits, of whole words from pos0_, as its own
  // word-by-word reading would. The reader may go on afterwards.
  void HandBack() {
    const int64_t consumed = (p_ - pos0_) * 8 - held_;  // bits consumed past pos0_
    if (consumed <= 0) {
      const auto left = static_cast<int32_t>(-consumed);
      in_.SetState(static_cast<uint32_t>(uint64_t{buffer0_} >> (bits0_ - left)), left, pos0_);
    } else {
      const int64_t words = (consumed + 31) / 32;
      const uint8_t* const pos = pos0_ + 4 * words;
      const auto left = static_cast<int32_t>(32 * words - consumed);
      in_.SetState(left ? LoadLE32(pos - 4) >> (32 - left) : 0, left, pos);
    }
    Rebase();
  }

 private:
  void Rebase() {
    pos0_ = in_.BufPos();
    bits0_ = in_.BitsLeft();
    buffer0_ = in_.BitBuffer();
  }

  InBitStream& in_;
  const uint8_t* p_;
  const bool usable_;
  const uint8_t* const p_end_;
  uint64_t bits_ = 0;
  int held_ = 0;
  // The bit stream's state when last given or taken: its words start at pos0_.
  const uint8_t* pos0_ = nullptr;
  int32_t bits0_ = 0;
  uint32_t buffer0_ = 0;
};

// The fast path's hold on the output window's write pointer; gives it back when destroyed.
class OutputCursor {
 public:
  explicit OutputCursor(OutputWindow& out)
      : out_(out), cur_(out.Current()), base_(out.Buffer()), limit_(out.Limit()) {}
  ~OutputCursor() { out_.SetCurrent(cur_); }
  OutputCursor(const OutputCursor&) = delete;
  OutputCursor& operator=(const OutputCursor&) = delete;

  // After a store that reached the limit: the window writes out and slides (or stops at the
  // partial size), and the cursor continues where the window says.
  void AfterAdd() {
    out_.SetCurrent(cur_);
    out_.AfterAdd();
    cur_ = out_.Current();
    base_ = out_.Buffer();
    limit_ = out_.Limit();
  }

  uint8_t*& cur() { return cur_; }
  uint8_t* base() const { return base_; }
  uint8_t* limit() const { return limit_; }

 private:
  OutputWindow& out_;
  uint8_t* cur_;
  uint8_t* base_;
  uint8_t* limit_;
};

// Three literals, the most a turn of the fast loop stores before it looks at the window's
// limit, cannot reach it from more than this many bytes before; closer to the limit the slow
// path decodes (a literal's bits count as consumed only once the window has had its say: a
// partial-size stop leaves them unread).
constexpr ptrdiff_t kLiteralRoom = 3;

// Out of the fast loop's line: puts the loop's state back and lets the window have its say
// after a copy that reached the limit (it may write out, slide, or stop at the partial size).
[[gnu::noinline]] void FastAfterAdd(FastBitReader& reader, FastBitReader::Registers r,
                                    OutputCursor& cursor, uint8_t* cur) {
  reader.Put(r);
  cursor.cur() = cur;
  cursor.AfterAdd();
}

// Decodes symbols straight from the bit stream's byte buffer into the window's buffer while
// enough input is buffered and more than kLiteralRoom bytes are left before the window's
// limit. Returns true at the end of the block. Leaves both objects in the state that decoding
// the same symbols through their operations would give.
template <bool kDeflate64, bool kBmi2>
[[gnu::always_inline]] inline bool DecodeFastBody(InBitStream& in, OutputWindow& out,
                                                  const Tables& t) {
  FastBitReader reader(in);
  if (!reader.Usable()) return false;
  OutputCursor cursor(out);
  if (cursor.limit() - cursor.cur() <= kLiteralRoom) return false;
  // Both tables through the one pointer (see TableStorage).
  const uint32_t* const lit = t.storage->lit;
  static_assert(offsetof(TableStorage, lit) == sizeof(uint32_t) * kDistTableSize);

  // The loop's state in local variables (see FastBitReader::Registers): the bits held (bb,
  // held, ip) and the window's pointers. BR_LEAVE puts them back where the reader, the cursor
  // and the window find them; it runs before every return and every raise.
  const FastBitReader::Registers r0 = reader.Get();
  uint64_t bb = r0.bits;
  // The count of bits held is in the low byte of `held`; the bits above it mean nothing, so
  // a table entry (its low byte the bits to consume) is subtracted whole, and the shifts,
  // which use only the low six bits of their count, need no masking.
  uint32_t held = static_cast<uint32_t>(r0.held);
  const uint8_t* ip = r0.p;
  const uint8_t* const refill_end = reader.RefillEnd();
  uint8_t* cur = cursor.cur();
  uint8_t* base = cursor.base();
  uint8_t* near_limit = cursor.limit() - kLiteralRoom;
#define BR_LEAVE()                                       \
  do {                                                   \
    reader.Put({bb, static_cast<int>(held & 0xFF), ip}); \
    cursor.cur() = cur;                                  \
  } while (false)
  // Loads whole bytes until at least 56 bits are held.
  // (The low byte of `held` is at most 63, so its bits 6 and 7 are zero.)
#define BR_REFILL() (bb |= LoadLE64(ip) << (held & 63), ip += 7 - ((held >> 3) & 7), held |= 56)
#define BR_CONSUME(entry)        \
  do {                           \
    const uint32_t n_ = (entry); \
    bb >>= (n_ & 63);            \
    held -= n_;                  \
  } while (false)

  // The first level alone: a code longer than the root gives a link, resolved further on.
  auto root = [](const uint32_t* table, uint64_t b, int root_bits) {
    return table[b & ((1u << root_bits) - 1)];
  };
  auto sub = [](const uint32_t* table, uint64_t b, int root_bits, uint32_t link) {
    return table[(link >> 16) + ((b >> root_bits) & ((1u << ((link >> 8) & 0xF)) - 1))];
  };

  // Bits. A turn starts with a refill (at least 56 bits held) and the first level's entry.
  // The next turn's entry and refill come before the current match is copied, so the table
  // load runs alongside the copy's stores instead of after them; the entry is read before the
  // refill, off the refill's path. A refill loads 8 bytes and counts only whole bytes below
  // 64 bits, so after it all 64 bits of `bb` are the stream's, and the bits above the count
  // are the ones that the next refill loads again.
  // In plain deflate: three literals of the first level take at most 33 bits, which leaves
  // the next entry's. Up to two of them and a length (at most 15 + 5 bits) leave at least 14
  // bits, enough for the distance's first level (8). The next entry needs 11 bits after the
  // distance, so the loop refills before a distance only when fewer bits are held than the
  // distance takes (its first-level entry says how many) and 11: never in a turn that starts
  // with the length, and seldom after literals (a refill there every time, and a test against
  // the most a distance can take, 8 + 13 bits, both measured slower). Through a sub-table (at
  // most 15 + 13 bits) the test is against the most. A literal with a long code (at most 15
  // bits) after two of the first level leaves 19 bits for the next entry.
  // Deflate64 (lengths with 16 extra bits) refills after literals when fewer than 48 bits are
  // held and after a length when fewer than 29 are, and refills first in the next turn.
  static_assert(56 - 2 * kLitRootBits - (kMaxBits + 5) >= kDistRootBits);
  static_assert(56 - 2 * kLitRootBits - kMaxBits >= kLitRootBits);
  uint32_t e;
#define BR_PRELOAD()                                           \
  (kDeflate64 ? (BR_REFILL(), e = root(lit, bb, kLitRootBits)) \
              : (e = root(lit, bb, kLitRootBits), BR_REFILL()))
  if (ip > refill_end) return false;
  BR_REFILL();
  e = root(lit, bb, kLitRootBits);
  for (;;) {
    if (e & kLiteral) {
      // Up to three literals per refill: no limit between them (see kLiteralRoom).
      BR_CONSUME(e);
      *cur++ = static_cast<uint8_t>(e >> 16);
      e = root(lit, bb, kLitRootBits);
      if (e & kLiteral) {
        BR_CONSUME(e);
        *cur++ = static_cast<uint8_t>(e >> 16);
        e = root(lit, bb, kLitRootBits);
        // The hint lays the turn of three literals out in a straight line, one jump back.
        if (e & kLiteral) [[likely]] {
          BR_CONSUME(e);
          *cur++ = static_cast<uint8_t>(e >> 16);
          BR_PRELOAD();
          if (ip > refill_end || cur >= near_limit) break;
          continue;
        }
      }
      if constexpr (kDeflate64) {
        if ((held & 0xFF) < 48) BR_REFILL();
      }
    }
    // A link or the end of the block: one test on the way of a length.
    if (e & (kLink | kSpecial)) [[unlikely]] {
      if (e & kLink) {
        e = sub(lit, bb, kLitRootBits, e);
        if (e & kLiteral) {  // a literal with a long code
          BR_CONSUME(e);
          *cur++ = static_cast<uint8_t>(e >> 16);
          BR_PRELOAD();
          if (ip > refill_end || cur >= near_limit) break;
          continue;
        }
      }
      if (e & kSpecial) {
        if ((e >> 16) == 0) {  // end of block
          BR_CONSUME(e);
          BR_LEAVE();
          return true;
        }
        BR_LEAVE();
        RaiseInvalidLength();
      }
    }
    // Lengths and distances as pointer-wide unsigned values: no sign extension before use.
    // The code's length is taken as bits 8-13 of the entry, not 8-11: in a length or distance
    // entry bits 12-15 are zero, and a shift uses only the low six bits of its count, so the
    // mask costs no instruction.
    const auto len =
        static_cast<size_t>((e >> 16) + (FastLowBits<kBmi2>(bb, e) >> ((e >> 8) & 63)));
    BR_CONSUME(e);
    if constexpr (kDeflate64) {
      if ((held & 0xFF) < 29) BR_REFILL();
    }
    // (Indexed from `lit`, so that the compiler keeps one pointer for both tables.)
    uint32_t f = lit[static_cast<ptrdiff_t>(bb & ((1u << kDistRootBits) - 1)) - kDistTableSize];
    if (f & (kLink | kSpecial)) [[unlikely]] {
      if (f & kLink) {
        if (!kDeflate64 && (held & 0xFF) < kMaxBits + kMaxDistExtra + kLitRootBits) BR_REFILL();
        f = sub(t.storage->dist, bb, kDistRootBits, f);
      }
      if (f & kSpecial) {
        BR_LEAVE();
        RaiseInvalidDistance(kDeflate64);
      }
    } else if (!kDeflate64 && (held & 0xFF) < (f & 0xFF) + kLitRootBits) {
      BR_REFILL();
    }
    const auto dist =
        static_cast<size_t>((f >> 16) + (FastLowBits<kBmi2>(bb, f) >> ((f >> 8) & 63)));
    BR_CONSUME(f);
    if (dist > static_cast<size_t>(cur - base)) {
      BR_LEAVE();
      RaiseDistanceTooFar();
    }
    // Loading more bits and reading the next entry change no state that the hand-back or
    // the window sees: a stop at the copy's limit leaves the same state as before.
    BR_PRELOAD();
    CopyMatch(cur, dist, len);
    cur += len;
    if (cur >= near_limit) [[unlikely]] {
      if (cur < near_limit + kLiteralRoom) break;  // not yet at the limit
      FastAfterAdd(reader, {bb, static_cast<int>(held & 0xFF), ip}, cursor, cur);
      cur = cursor.cur();
      base = cursor.base();
      if (cursor.limit() - cur <= kLiteralRoom) break;
      near_limit = cursor.limit() - kLiteralRoom;
    }
    if (ip > refill_end) break;
  }
  BR_LEAVE();
  return false;
#undef BR_LEAVE
#undef BR_REFILL
#undef BR_CONSUME
#undef BR_PRELOAD
}

// Decodes one symbol through the bit stream's and the window's own operations. Returns true
// at the end of the block.
template <bool kDeflate64>
bool DecodeOne(InBitStream& in, OutputWindow& out, const Tables& t) {
  const int lit_bits = t.lit.max_len;
  const uint32_t v = in.PeekBits(lit_bits + (kDeflate64 ? 16 : 5));
  const uint32_t e = Lookup(t.lit.entries, kLitRootBits, v & kBitMask.values[lit_bits]);
  const auto code_len = static_cast<int>((e >> 8) & 0xF);
  if (e & kLiteral) {
    out.AddLiteral(static_cast<uint8_t>(e >> 16));
    in.DiscardBits(code_len);
    return false;
  }
  if (e & kSpecial) {
    if ((e >> 16) == 0) {  // end of block
      in.DiscardBits(code_len);
      return true;
    }
    RaiseInvalidLength();
  }
  const auto take = static_cast<int>(e & 0xFF);
  const auto len = static_cast<int32_t>((e >> 16) + ((v & kBitMask.values[take]) >> code_len));
  in.DiscardBits(take);

  const int dist_bits = t.dist.max_len;
  const uint32_t w = in.PeekBits(dist_bits + 14);
  const uint32_t f = Lookup(t.dist.entries, kDistRootBits, w & kBitMask.values[dist_bits]);
  if (f & kSpecial) RaiseInvalidDistance(kDeflate64);
  const auto dist_take = static_cast<int>(f & 0xFF);
  const auto dist =
      static_cast<int32_t>((f >> 16) + ((w & kBitMask.values[dist_take]) >> ((f >> 8) & 0xF)));
  in.DiscardBits(dist_take);
  if (dist > out.Held()) RaiseDistanceTooFar();
  out.AddLenDist(len, dist);
  return false;
}

// The fast loop's code starts on a 64-byte boundary and (with GCC) puts its jump targets on
// 32-byte boundaries, so that its speed depends on its own code alone and not on where the
// rest of the program puts it: moved by 16 bytes, or with its branches laid out otherwise,
// the same loop was measured up to 4% slower or faster.
#if defined(__GNUC__) && !defined(__clang__)
#define BR_FAST_LOOP_LAYOUT \
  __attribute__((aligned(64), optimize("align-jumps=32", "align-loops=32")))
#elif defined(__clang__)
#define BR_FAST_LOOP_LAYOUT __attribute__((aligned(64)))
#else
#define BR_FAST_LOOP_LAYOUT
#endif

// The fast path compiled twice on x86-64: once for any processor, and once for processors
// with BMI2, whose shifts by a count in any register (shrx, shlx) and bit-field extraction
// (bzhi) take one operation where the plain ones take several. The processor decides once.
template <bool kDeflate64>
BR_FAST_LOOP_LAYOUT bool DecodeFast(InBitStream& in, OutputWindow& out, const Tables& t) {
  return DecodeFastBody<kDeflate64, false>(in, out, t);
}

#ifdef BINREPACK_CPU_X86
template <bool kDeflate64>
__attribute__((target("bmi2"))) BR_FAST_LOOP_LAYOUT bool DecodeFastBmi2(InBitStream& in,
                                                                        OutputWindow& out,
                                                                        const Tables& t) {
  return DecodeFastBody<kDeflate64, true>(in, out, t);
}
#endif

// Whether the fast path would start at all: enough input buffered and room before the limit.
inline bool FastPathCanRun(const InBitStream& in, const OutputWindow& out) {
  return in.BufPos() != nullptr && in.BufEnd() - in.BufPos() >= kInputMargin &&
         out.Limit() - out.Current() > kLiteralRoom;
}

// The fast path while it runs, then symbol by symbol until it can run again (near the end of
// the buffered input or the window's limit); until the end of the block.
template <bool kDeflate64>
void DecodeSymbols(InBitStream& in, OutputWindow& out, const Tables& t) {
#ifdef BINREPACK_CPU_X86
  if (HasBmi2()) {
    while (!DecodeFastBmi2<kDeflate64>(in, out, t)) {
      do {
        if (DecodeOne<kDeflate64>(in, out, t)) return;
      } while (!FastPathCanRun(in, out));
    }
    return;
  }
#endif
  while (!DecodeFast<kDeflate64>(in, out, t)) {
    do {
      if (DecodeOne<kDeflate64>(in, out, t)) return;
    } while (!FastPathCanRun(in, out));
  }
}

void DecodeData(InBitStream& in, OutputWindow& out, const Tables& t, bool deflate64) {
  if (deflate64) {
    DecodeSymbols<true>(in, out, t);
  } else {
    DecodeSymbols<false>(in, out, t);
  }
}

void InflateStoredBlock(InBitStream& in, OutputWindow& out, Logger*) {
  in.AlignToByte();
  uint8_t header[4];
  in.ReadBuffer(header, 4);
  const uint32_t len = LoadLE16(header);
  const uint32_t nlen = LoadLE16(header + 2);
  if (nlen != (~len & 0xFFFF)) {
    throw InternalInflateError(
        "invalid stored block (length and NOT length do not match) [InflateStoredBlock]");
  }
  if (len == 0) return;
  constexpr int32_t kTransfer = 16384;
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kTransfer);
  auto remaining = static_cast<int32_t>(len);
  while (remaining > 0) {
    const int32_t n = std::min(remaining, kTransfer);
    in.ReadBuffer(buffer.get(), n);
    out.AddBuffer(buffer.get(), n);
    remaining -= n;
  }
}

void InflateStaticBlock(InBitStream& in, OutputWindow& out, Logger*, bool deflate64) {
  DecodeData(in, out, StaticTables(deflate64), deflate64);
}

[[noreturn]] void RaiseLengthError(const char* text) { throw InternalInflateError(text); }
constexpr const char* kBadLengthSymbol =
    "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}";
constexpr const char* kBadLengthCode =
    "decoded a code length out of range {ReadLitDistCodeLengths}";
constexpr const char* kRepeatFirst =
    "decoded a repeat of the previous code length at the first position {ReadLitDistCodeLengths}";
constexpr const char* kRepeatPast =
    "decoded a repeat of the previous code length that passes the count of lengths "
    "{ReadLitDistCodeLengths}";

// The code-length code as a table of entries (see the top of the file) with no sub-tables:
// its codes are at most 7 bits long.
struct LengthCodeTable {
  uint32_t entries[1 << kLengthRootBits];
  int max_len;  // the longest code: the count of bits a lookup needs
};

// Applies one code-length symbol, its entry `e` of `code` looked up from the bits `v`, at
// entry `i` of `lengths`; returns the entry reached. `before_raise` runs before an error is
// raised.
template <typename BeforeRaise>
inline int32_t ApplyLengthSymbol(const LengthCodeTable& code, uint32_t e, uint64_t v,
                                 int32_t* lengths, int32_t count, int32_t i,
                                 BeforeRaise before_raise) {
  if (e & kSpecial) {
    before_raise();
    RaiseLengthError(kBadLengthSymbol);
  }
  // A guard: a table that BuildTable made never holds such an entry.
  const uint32_t code_len = (e >> 8) & 0xF;
  if (code_len == 0 || code_len > static_cast<uint32_t>(code.max_len)) {
    before_raise();
    RaiseLengthError(kBadLengthCode);
  }
  const uint32_t s = e >> 16;
  const auto extra = static_cast<int32_t>(LowBits(v, static_cast<int>(e & 0xFF)) >> code_len);
  if (s <= 15) {
    lengths[i] = static_cast<int32_t>(s);
    return i + 1;
  }
  if (s == 16) {
    const int32_t n = 3 + extra;
    if (i == 0 || i + n > count) {
      before_raise();
      RaiseLengthError(i == 0 ? kRepeatFirst : kRepeatPast);
    }
    std::fill_n(lengths + i, n, lengths[i - 1]);
    return i + n;
  }
  return i + (s == 17 ? 3 : 11) + extra;  // zeros: the lengths are zero already
}

// Reads code lengths from entry `i` on straight from the bit stream's byte buffer while enough
// input is buffered; returns the entry reached. Leaves the bit stream as the bit-by-bit
// reader would.
int32_t ReadLengthsFast(InBitStream& in, const LengthCodeTable& code, int32_t* lengths,
                        int32_t count, int32_t i) {
  FastBitReader reader(in);
  if (!reader.Usable()) return i;
  // The reading state in local variables, which the stores of lengths cannot change (see
  // FastBitReader::Registers); put back before every way out.
  FastBitReader::Registers r = reader.Get();
  const uint8_t* const refill_end = reader.RefillEnd();
  // Whole bytes until at least 56 bits are held: a symbol and its extra bits take at most 14,
  // so after one the next entry's 7 bits are held already, and the entry is read before the
  // refill, off its path.
  auto refill = [&] {
    r.bits |= LoadLE64(r.p) << r.held;
    r.p += (63 - r.held) >> 3;
    r.held |= 56;
  };
  if (i < count && r.p <= refill_end) {
    refill();
    uint32_t e = code.entries[r.bits & ((1u << kLengthRootBits) - 1)];
    for (;;) {
      i = ApplyLengthSymbol(code, e, r.bits, lengths, count, i, [&] { reader.Put(r); });
      r.bits >>= (e & 0xFF);
      r.held -= static_cast<int>(e & 0xFF);
      if (i >= count || r.p > refill_end) break;
      e = code.entries[r.bits & ((1u << kLengthRootBits) - 1)];
      refill();
    }
  }
  reader.Put(r);
  return i;
}

void ReadLitDistCodeLengths(InBitStream& in, const LengthCodeTable& code, int32_t* lengths,
                            int32_t count) {
  std::fill_n(lengths, kLengthCount, 0);
  int32_t i = 0;
  while (i < count) {
    i = ReadLengthsFast(in, code, lengths, count, i);
    if (i >= count) break;
    const uint32_t v = in.PeekBits(code.max_len + 7);
    const uint32_t e = code.entries[v & kBitMask.values[code.max_len]];
    i = ApplyLengthSymbol(code, e, v, lengths, count, i, [] {});
    in.DiscardBits(static_cast<int32_t>(e & 0xFF));
  }
}

// `storage` holds the tables of the call's dynamic blocks, made at the first.
void InflateDynamicBlock(InBitStream& in, OutputWindow& out, Logger*, bool deflate64,
                         std::unique_ptr<TableStorage>& storage) {
  const int32_t hlit = static_cast<int32_t>(in.ReadBits(5)) + 257;
  const int32_t hdist = static_cast<int32_t>(in.ReadBits(5)) + 1;
  const int32_t hclen = static_cast<int32_t>(in.ReadBits(4)) + 4;
  if (hlit > 286)
    throw InternalInflateError(
        "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]");
  if (!deflate64 && hdist > 30) {
    throw InternalInflateError(
        "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]");
  }
  int32_t lengths[kLengthCount];
  std::fill_n(lengths, kLengthCodeCount, 0);
  for (int32_t k = 0; k < hclen; ++k)
    lengths[CodeLengthOrder[k]] = static_cast<int32_t>(in.ReadBits(3));
  {
    const LengthCounts code_counts(lengths, kLengthCodeCount);
    if (code_counts.OverSubscribed()) {
      throw InternalInflateError(
          "code lengths of the code-length code over-subscribe the code space "
          "[InflateDynamicBlock]");
    }
    LengthCodeTable code;
    code.max_len = BuildTable(code.entries, 1 << kLengthRootBits, kLengthRootBits, lengths,
                              kLengthCodeCount, kLengthCodeSymbols.values, code_counts);
    ReadLitDistCodeLengths(in, code, lengths, hlit + hdist);
  }
  const LengthCounts lit_counts(lengths, hlit);
  if (lit_counts.OverSubscribed()) {
    throw InternalInflateError(
        "literal/length code lengths over-subscribe the code space [InflateDynamicBlock]");
  }
  const LengthCounts dist_counts(lengths + hlit, hdist);
  if (dist_counts.OverSubscribed()) {
    throw InternalInflateError(
        "distance code lengths over-subscribe the code space [InflateDynamicBlock]");
  }
  const int mode = deflate64 ? 1 : 0;
  if (!storage) storage = std::make_unique_for_overwrite<TableStorage>();
  uint32_t* const lit = storage->lit;
  uint32_t* const dist = storage->dist;
  Tables t;
  t.lit = {lit, kLitRootBits,
           BuildTable(lit, lit_counts.TableBound(kLitRootBits), kLitRootBits, lengths, hlit,
                      kSymbols.lit[mode], lit_counts)};
  t.dist = {dist, kDistRootBits,
            BuildTable(dist, dist_counts.TableBound(kDistRootBits), kDistRootBits, lengths + hlit,
                       hdist, kSymbols.dist[mode], dist_counts)};
  t.storage = storage.get();
  DecodeData(in, out, t, deflate64);
}

}  // namespace

uint32_t Inflate(Stream& source, Stream& destination, DeflateHelper* helper) {
  DeflateHelper settings;
  if (helper) settings.Assign(*helper);
  const int64_t source_start = source.Position();
  const int64_t dest_start = destination.Position();

  ProgressStep progress = settings.OnProgressStep();
  if (!progress) {
    settings.SetStreamSize(0);
  } else if (settings.StreamSize() == -1) {
    settings.SetStreamSize(source.Size());
  }

  std::unique_ptr<Logger> log;
  if (!settings.LogFile().empty()) {
    log = std::make_unique<Logger>(settings.LogFile());
    log->WriteLine("INFLATING STREAM...");
    log->WriteLine("Need to recompile the app with UseLogging turned on");
  }

  InBitStream in(&source, progress, static_cast<int32_t>(settings.StreamSize()));
  const int32_t options = settings.Options();
  const bool deflate64 = options & kOptDeflate64;
  const bool use_crc32 = !(options & kOptAdler32);
  const bool test_only = options & kOptTestOnly;
  // A partial size beyond 32 bits is still a limit: the window caps it at its write point.
  const int64_t partial = settings.PartialSize();
  const auto part_size = static_cast<int32_t>(std::clamp<int64_t>(partial, 0, INT32_MAX));
  OutputWindow out(&destination, deflate64, use_crc32, part_size, test_only, log.get());

  uint32_t result = 0;
  std::unique_ptr<TableStorage> tables;
  try {
    bool final_block = false;
    while (!final_block) {
      final_block = in.ReadBit();
      switch (in.ReadBits(2)) {
        case 0:
          InflateStoredBlock(in, out, log.get());
          break;
        case 1:
          InflateStaticBlock(in, out, log.get(), deflate64);
          break;
        case 2:
          InflateDynamicBlock(in, out, log.get(), deflate64, tables);
          break;
        default:
          throw InternalInflateError("starting new block, but invalid block type [Inflate]");
      }
    }
    if (test_only && helper) helper->SetNormalSize(out.Position());
    result = out.Finish();
  } catch (const PartSizedInflate&) {
    result = 0;
  } catch (const AbortProgress&) {
    result = 0;
  } catch (const InternalInflateError& e) {
    if (log) {
      char line[512];
      std::snprintf(line, sizeof line, "Internal exception raised: %s", e.what());
      log->WriteLine(line);
    }
    out.Close();
    in.Close();
    log.reset();
    throw InflateError(e.what());
  }
  out.Close();
  in.Close();
  log.reset();
  if (helper) {
    if (!test_only) helper->SetNormalSize(destination.Position() - dest_start);
    helper->SetCompressedSize(source.Position() - source_start);
  }
  return result;
}

uint32_t InflateDefault(Stream& source, Stream& destination) {
  return Inflate(source, destination, nullptr);
}

}  // namespace binrepack
