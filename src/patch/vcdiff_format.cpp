/*
 * Supplies the pieces that turn VCDIFF instructions into bytes: the 256-entry opcode table, the
 * caches of recent copy addresses and the variable-length integers. The caches depend on order: a
 * reader must pass the same addresses through Update in the same sequence as the writer, both
 * starting from Reset, or a cached mode resolves to another address.
 */
#include "patch/vcdiff_format.h"

namespace binrepack::vcdiff {

const std::array<Code, 256>& DefaultCodeTable() {
  static const std::array<Code, 256> table = [] {
    std::array<Code, 256> t{};
    // The order of the loops fixes the opcodes: RUN 0, ADD 1-18, COPY 19-162, ADD+COPY 163-246,
    // COPY+ADD 247-255. The encoder computes these indexes by arithmetic.
    size_t i = 0;
    t[i++] = {{Op::kRun, 0, 0}, {}};
    for (int size = 0; size <= 17; ++size) t[i++] = {{Op::kAdd, uint8_t(size), 0}, {}};
    for (int mode = 0; mode < kModes; ++mode) {
      t[i++] = {{Op::kCopy, 0, uint8_t(mode)}, {}};
      for (int size = 4; size <= 18; ++size)
        t[i++] = {{Op::kCopy, uint8_t(size), uint8_t(mode)}, {}};
    }
    for (int mode = 0; mode < 6; ++mode) {
      for (int add = 1; add <= 4; ++add) {
        for (int copy = 4; copy <= 6; ++copy) {
          t[i++] = {{Op::kAdd, uint8_t(add), 0}, {Op::kCopy, uint8_t(copy), uint8_t(mode)}};
        }
      }
    }
    for (int mode = 6; mode < kModes; ++mode) {
      for (int add = 1; add <= 4; ++add)
        t[i++] = {{Op::kAdd, uint8_t(add), 0}, {Op::kCopy, 4, uint8_t(mode)}};
    }
    for (int mode = 0; mode < kModes; ++mode)
      t[i++] = {{Op::kCopy, 4, uint8_t(mode)}, {Op::kAdd, 1, 0}};
    return t;
  }();
  return table;
}

void AddressCache::Reset() {
  near_.fill(0);
  same_.fill(0);
  next_slot_ = 0;
}

void AddressCache::Update(uint64_t address) {
  near_[static_cast<size_t>(next_slot_)] = address;
  next_slot_ = (next_slot_ + 1) % kNearSize;
  same_[address % (kSameSize * 256)] = address;
}

// Digits come out lowest first and are pushed in reverse: 300 is written as 0x82 0x2C.
void PutInteger(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t bytes[10];
  int n = 0;
  bytes[n++] = value & 0x7F;
  value >>= 7;
  while (value != 0) {
    bytes[n++] = static_cast<uint8_t>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  while (n > 0) out.push_back(bytes[--n]);
}

int IntegerLength(uint64_t value) {
  int n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

}  // namespace binrepack::vcdiff
