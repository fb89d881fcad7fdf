// Writing VCDIFF: the target is cut into windows; each window's bytes are matched against the
// whole source through an index of hashes taken every `stride` bytes of it, and every match is
// extended forwards and backwards byte by byte, so a match is found whole wherever it starts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "io/error.h"
#include "patch/block_reader.h"
#include "patch/lzma_section.h"
#include "patch/vcdiff.h"
#include "patch/vcdiff_format.h"

namespace binrepack {

namespace {

using namespace vcdiff;

// Bytes hashed at each indexed position.
constexpr int kHashLength = 32;
constexpr uint32_t kMultiplier = 0x2F0B3A49u;
// The index holds at most this many slots of 8 bytes (64 MiB).
constexpr int kMaxSlotBits = 23;
// A match at the offset of the previous one is taken from this length on.
constexpr int64_t kMinContinued = 12;
// A run of one byte this long inside added bytes is written as a RUN.
constexpr size_t kMinRun = 16;
// The smallest LZMA dictionary.
constexpr uint32_t kMinDictionary = 4096;

uint32_t HashOf(const uint8_t* p) {
  uint32_t h = 0;
  for (int k = 0; k < kHashLength; ++k) h = h * kMultiplier + p[k];
  return h;
}

uint32_t MultiplierPower() {
  uint32_t power = 1;
  for (int k = 0; k < kHashLength; ++k) power *= kMultiplier;
  return power;
}

// Whether the bytes' order-0 entropy is above 7.9 bits a byte.
bool LooksIncompressible(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4096) return false;
  uint32_t counts[256] = {};
  for (uint8_t b : bytes) ++counts[b];
  double bits = 0;
  const double total = static_cast<double>(bytes.size());
  for (uint32_t count : counts) {
    if (count != 0) bits -= count * std::log2(count / total);
  }
  return bits / total > 7.9;
}

int64_t CommonPrefix(const uint8_t* a, const uint8_t* b, int64_t limit) {
  int64_t k = 0;
  while (k + 8 <= limit) {
    uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    if (x != y) break;
    k += 8;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

class SourceIndex {
 public:
  SourceIndex(Stream& source, int64_t size) {
    stride_ = 4;
    while (stride_ < size / (int64_t{1} << kMaxSlotBits)) stride_ *= 2;
    const int64_t entries = size / stride_ + 1;
    bits_ = 10;
    while (bits_ < kMaxSlotBits && (int64_t{1} << bits_) < entries + entries / 2) ++bits_;
    slots_.assign(size_t{1} << bits_, Slot{});
    // Read in pieces that overlap by the hash's length.
    constexpr int64_t kPiece = int64_t{1} << 20;
    std::vector<uint8_t> piece(static_cast<size_t>(kPiece + kHashLength));
    source.SetPosition(0);
    for (int64_t start = 0; start + kHashLength <= size; start += kPiece) {
      const int64_t length = std::min<int64_t>(kPiece + kHashLength - 1, size - start);
      source.SetPosition(start);
      source.ReadExact(piece.data(), length);
      for (int64_t p = 0; p < kPiece && p + kHashLength <= length; p += stride_) {
        const uint32_t h = HashOf(piece.data() + p);
        Slot& slot = slots_[SlotOf(h)];
        if (slot.block == kEmpty) slot = {static_cast<uint32_t>((start + p) / stride_), h};
      }
    }
  }

  // The indexed source position whose hash is `h`, or -1.
  int64_t Find(uint32_t h) const {
    const Slot& slot = slots_[SlotOf(h)];
    if (slot.block == kEmpty || slot.hash != h) return -1;
    return static_cast<int64_t>(slot.block) * stride_;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    uint32_t block = kEmpty;
    uint32_t hash = 0;
  };
  std::vector<Slot> slots_;
  int bits_ = 10;
  int64_t stride_ = 4;

  size_t SlotOf(uint32_t h) const { return (h * 0x9E3779B1u) >> (32 - bits_); }
};

struct Instruction {
  Op op;
  uint64_t size;
  uint64_t source = 0;  // COPY: the source position; RUN: unused
};

class WindowEncoder {
 public:
  WindowEncoder(BlockReader& source, const SourceIndex& index) : source_(source), index_(index) {}

  // Matches the window `t` (of `n` bytes, starting at target position `offset`).
  void Match(const uint8_t* t, int64_t n, int64_t offset, VcdiffCreateReport& report) {
    instructions_.clear();
    data_.clear();
    const int64_t source_size = source_.Size();
    static const uint32_t power = MultiplierPower();
    int64_t pending = 0;  // the first byte not yet covered by an instruction
    int64_t i = 0;
    uint32_t h = 0;
    bool hashed = false;
    while (i < n) {
      int64_t from = -1, length = 0;
      if (have_delta_) {
        const int64_t s = offset + i + delta_;
        if (s >= 0 && s < source_size) {
          length = MatchForward(t + i, n - i, s);
          if (length >= kMinContinued) from = s;
        }
      }
      if (from < 0 && i + kHashLength <= n) {
        if (!hashed) {
          h = HashOf(t + i);
          hashed = true;
        }
        const int64_t s = index_.Find(h);
        if (s >= 0) {
          length = MatchForward(t + i, n - i, s);
          if (length >= kHashLength) from = s;
        }
      }
      if (from < 0) {
        if (hashed && i + kHashLength < n) {
          h = h * kMultiplier - t[i] * power + t[i + kHashLength];
        } else {
          hashed = false;
        }
        ++i;
        continue;
      }
      const int64_t back = MatchBackward(t, i, from, i - pending);
      i -= back;
      from -= back;
      length += back;
      Add(t, pending, i);
      instructions_.push_back(
          {Op::kCopy, static_cast<uint64_t>(length), static_cast<uint64_t>(from)});
      report.copied += length;
      delta_ = from - (offset + i);
      have_delta_ = true;
      i += length;
      pending = i;
      hashed = false;
    }
    Add(t, pending, n);
    report.added += static_cast<int64_t>(data_.size());
  }

  // Writes the window matched last.
  void Write(const uint8_t* t, int64_t n, SectionCompressor* const* compressors,
             std::vector<uint8_t>& out) {
    uint64_t low = UINT64_MAX, high = 0;
    for (const Instruction& ins : instructions_) {
      if (ins.op != Op::kCopy) continue;
      low = std::min(low, ins.source);
      high = std::max(high, ins.source + ins.size);
    }
    const bool has_source = low != UINT64_MAX;
    const uint64_t segment = has_source ? high - low : 0;

    // Addresses first, through the caches, so that each copy's mode is known.
    std::vector<uint8_t> inst, addr;
    std::vector<uint8_t> modes(instructions_.size(), 0);
    AddressCache cache;
    cache.Reset();
    uint64_t position = 0;
    for (size_t k = 0; k < instructions_.size(); ++k) {
      const Instruction& ins = instructions_[k];
      if (ins.op == Op::kCopy)
        modes[k] = EncodeAddress(cache, ins.source - low, segment + position, addr);
      position += ins.size;
    }
    for (size_t k = 0; k < instructions_.size(); ++k) {
      const Instruction& ins = instructions_[k];
      const Instruction* next = k + 1 < instructions_.size() ? &instructions_[k + 1] : nullptr;
      if (ins.op == Op::kAdd && ins.size <= 4 && next && next->op == Op::kCopy) {
        const int m = modes[k + 1];
        if (m < 6 && next->size >= 4 && next->size <= 6) {
          inst.push_back(
              static_cast<uint8_t>(163 + 12 * m + (ins.size - 1) * 3 + (next->size - 4)));
          ++k;
          continue;
        }
        if (m >= 6 && next->size == 4) {
          inst.push_back(static_cast<uint8_t>(235 + 4 * (m - 6) + (ins.size - 1)));
          ++k;
          continue;
        }
      }
      if (ins.op == Op::kCopy && ins.size == 4 && next && next->op == Op::kAdd && next->size == 1) {
        inst.push_back(static_cast<uint8_t>(247 + modes[k]));
        ++k;
        continue;
      }
      switch (ins.op) {
        case Op::kAdd:
          if (ins.size <= 17) {
            inst.push_back(static_cast<uint8_t>(1 + ins.size));
          } else {
            inst.push_back(1);
            PutInteger(inst, ins.size);
          }
          break;
        case Op::kRun:
          inst.push_back(0);
          PutInteger(inst, ins.size);
          break;
        case Op::kCopy: {
          const int base = 19 + 16 * modes[k];
          if (ins.size >= 4 && ins.size <= 18) {
            inst.push_back(static_cast<uint8_t>(base + ins.size - 3));
          } else {
            inst.push_back(static_cast<uint8_t>(base));
            PutInteger(inst, ins.size);
          }
          break;
        }
        case Op::kNoop:
          break;
      }
    }

    uint8_t delta_indicator = 0;
    std::vector<uint8_t>* sections[3] = {&data_, &inst, &addr};
    std::vector<uint8_t> compressed[3];
    if (compressors) {
      for (int k = 0; k < 3; ++k) {
        // Bytes that are already compressed (deflate streams, sector checksums) cost LZMA a
        // long time for a gain of a percent or two: such a section is stored as it is, and
        // the LZMA stream of its kind is not fed, so that the reader skips it too.
        if (LooksIncompressible(*sections[k])) continue;
        compressed[k] = compressors[k]->Compress(*sections[k]);
        if (!compressed[k].empty()) {
          delta_indicator |= static_cast<uint8_t>(1 << k);
          sections[k] = &compressed[k];
        }
      }
    }
    out.push_back(static_cast<uint8_t>((has_source ? kWindowSource : 0) | kWindowAdler32));
    if (has_source) {
      PutInteger(out, segment);
      PutInteger(out, low);
    }
    std::vector<uint8_t> head;
    PutInteger(head, static_cast<uint64_t>(n));
    head.push_back(delta_indicator);
    for (auto* section : sections) PutInteger(head, section->size());
    const uint32_t adler = Adler32(1, t, static_cast<size_t>(n));
    for (int shift = 24; shift >= 0; shift -= 8)
      head.push_back(static_cast<uint8_t>(adler >> shift));
    PutInteger(out, head.size() + sections[0]->size() + sections[1]->size() + sections[2]->size());
    out.insert(out.end(), head.begin(), head.end());
    for (auto* section : sections) out.insert(out.end(), section->begin(), section->end());
  }

 private:
  BlockReader& source_;
  const SourceIndex& index_;
  std::vector<Instruction> instructions_;
  std::vector<uint8_t> data_;
  int64_t delta_ = 0;
  bool have_delta_ = false;

  int64_t MatchForward(const uint8_t* t, int64_t limit, int64_t s) {
    int64_t length = 0;
    while (length < limit && s + length < source_.Size()) {
      int64_t available = 0;
      const uint8_t* span = source_.Span(s + length, available);
      const int64_t step = std::min(available, limit - length);
      const int64_t same = CommonPrefix(t + length, span, step);
      length += same;
      if (same < step) break;
    }
    return length;
  }

  // How many bytes before t[i] and source[s] agree, at most `limit`.
  int64_t MatchBackward(const uint8_t* t, int64_t i, int64_t s, int64_t limit) {
    limit = std::min(limit, s);
    int64_t length = 0;
    uint8_t buffer[4096];
    while (length < limit) {
      const int64_t step = std::min<int64_t>(limit - length, sizeof buffer);
      source_.Read(s - length - step, buffer, step);
      for (int64_t k = 1; k <= step; ++k) {
        if (buffer[step - k] != t[i - length - k]) return length + k - 1;
      }
      length += step;
    }
    return length;
  }

  // The bytes [begin, end) as ADD and RUN instructions.
  void Add(const uint8_t* t, int64_t begin, int64_t end) {
    int64_t k = begin;
    int64_t add_from = begin;
    while (k < end) {
      int64_t run = 1;
      while (k + run < end && t[k + run] == t[k]) ++run;
      if (static_cast<size_t>(run) >= kMinRun) {
        PushAdd(t, add_from, k);
        instructions_.push_back({Op::kRun, static_cast<uint64_t>(run)});
        data_.push_back(t[k]);
        add_from = k + run;
      }
      k += run;
    }
    PushAdd(t, add_from, end);
  }

  void PushAdd(const uint8_t* t, int64_t begin, int64_t end) {
    if (end <= begin) return;
    instructions_.push_back({Op::kAdd, static_cast<uint64_t>(end - begin)});
    data_.insert(data_.end(), t + begin, t + end);
  }

  // Writes the copy's address in the cheapest mode; returns the mode.
  static int EncodeAddress(AddressCache& cache, uint64_t address, uint64_t here,
                           std::vector<uint8_t>& out) {
    int best_mode = 0;
    uint64_t best_value = address;
    int best_length = IntegerLength(address);
    const uint64_t same_slot = address % (kSameSize * 256);
    if (cache.Same(static_cast<int>(same_slot)) == address) {
      best_mode = 2 + kNearSize + static_cast<int>(same_slot / 256);
      best_value = same_slot % 256;
      best_length = 1;
    } else {
      const uint64_t back = here - address;
      if (IntegerLength(back) < best_length) {
        best_mode = 1;
        best_value = back;
        best_length = IntegerLength(back);
      }
      for (int k = 0; k < kNearSize; ++k) {
        if (address >= cache.Near(k) && IntegerLength(address - cache.Near(k)) < best_length) {
          best_mode = 2 + k;
          best_value = address - cache.Near(k);
          best_length = IntegerLength(best_value);
        }
      }
    }
    if (best_mode >= 2 + kNearSize) {
      out.push_back(static_cast<uint8_t>(best_value));
    } else {
      PutInteger(out, best_value);
    }
    cache.Update(address);
    return best_mode;
  }
};

}  // namespace

VcdiffCreateReport CreateVcdiff(Stream& source, Stream& target, Stream& patch,
                                const VcdiffCreateOptions& options) {
  BR_CHECK(options.window_size > 0 && static_cast<uint64_t>(options.window_size) <= kMaxWindow,
           "a VCDIFF window of at most 16 MiB");
  const int64_t source_size = source.Size();
  const SourceIndex index(source, source_size);
  BlockReader reader(source, source_size, int64_t{1} << 18, 32);

  std::vector<uint8_t> out(kMagic, kMagic + 4);
  const std::string app = options.target_name + "//" + options.source_name + "/";
  out.push_back(
      static_cast<uint8_t>((options.secondary ? kHeaderSecondary : 0) | kHeaderAppHeader));
  if (options.secondary) out.push_back(kSecondaryLzma);
  PutInteger(out, app.size());
  out.insert(out.end(), app.begin(), app.end());
  patch.WriteExact(out.data(), static_cast<int64_t>(out.size()));

  // Each kind of section is one LZMA stream through the patch; a dictionary no larger than
  // the file compresses as well in less memory.
  const auto dictionary = [&](uint32_t most) {
    uint32_t size = kMinDictionary;
    while (size < most && static_cast<int64_t>(size) < target.Size()) size *= 2;
    return size;
  };
  SectionCompressor data_lzma(dictionary(4u << 20)), inst_lzma(dictionary(1u << 20)),
      addr_lzma(dictionary(1u << 20));
  SectionCompressor* const compressors[3] = {&data_lzma, &inst_lzma, &addr_lzma};

  VcdiffCreateReport report;
  WindowEncoder encoder(reader, index);
  std::vector<uint8_t> window(static_cast<size_t>(options.window_size));
  target.SetPosition(0);
  int64_t offset = 0;
  for (;;) {
    int64_t n = 0;
    while (n < options.window_size) {
      const int64_t got = target.Read(window.data() + n, options.window_size - n);
      if (got <= 0) break;
      n += got;
    }
    // An empty target is one empty window, as xdelta3 writes it (it reads no patch without
    // a window as a file).
    if (n == 0 && offset > 0) break;
    encoder.Match(window.data(), n, offset, report);
    out.clear();
    encoder.Write(window.data(), n, options.secondary ? compressors : nullptr, out);
    patch.WriteExact(out.data(), static_cast<int64_t>(out.size()));
    ++report.windows;
    offset += n;
    if (n < options.window_size) break;
  }
  return report;
}

}  // namespace binrepack
