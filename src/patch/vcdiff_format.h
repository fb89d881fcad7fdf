// The pieces of the VCDIFF format (RFC 3284) shared by its reader and its writer: integers,
// the default instruction code table and the address caches.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace binrepack::vcdiff {

constexpr uint8_t kMagic[4] = {0xD6, 0xC3, 0xC4, 0x00};

// Header indicator bits.
constexpr uint8_t kHeaderSecondary = 0x01;
constexpr uint8_t kHeaderCodeTable = 0x02;
constexpr uint8_t kHeaderAppHeader = 0x04;
// Window indicator bits.
constexpr uint8_t kWindowSource = 0x01;
constexpr uint8_t kWindowTarget = 0x02;
constexpr uint8_t kWindowAdler32 = 0x04;
// Delta indicator bits: which sections the secondary compressor encoded.
constexpr uint8_t kDataCompressed = 0x01;
constexpr uint8_t kInstCompressed = 0x02;
constexpr uint8_t kAddrCompressed = 0x04;

// Secondary compressor ids.
constexpr uint8_t kSecondaryDjw = 1;
constexpr uint8_t kSecondaryLzma = 2;
constexpr uint8_t kSecondaryFgk = 16;

// The largest target window read or written: 16 MiB.
constexpr uint64_t kMaxWindow = uint64_t{1} << 24;

enum class Op : uint8_t { kNoop = 0, kAdd = 1, kRun = 2, kCopy = 3 };

struct HalfCode {
  Op op = Op::kNoop;
  uint8_t size = 0;  // 0: the size follows in the instruction section
  uint8_t mode = 0;
};

struct Code {
  HalfCode first;
  HalfCode second;
};

// The default code table of RFC 3284.
const std::array<Code, 256>& DefaultCodeTable();

// The near (4) and same (3 * 256) address caches.
constexpr int kNearSize = 4;
constexpr int kSameSize = 3;
constexpr int kModes = 2 + kNearSize + kSameSize;

class AddressCache {
 public:
  void Reset();
  void Update(uint64_t address);
  uint64_t Near(int k) const { return near_[static_cast<size_t>(k)]; }
  uint64_t Same(int k) const { return same_[static_cast<size_t>(k)]; }

 private:
  std::array<uint64_t, kNearSize> near_{};
  std::array<uint64_t, kSameSize * 256> same_{};
  int next_slot_ = 0;
};

void PutInteger(std::vector<uint8_t>& out, uint64_t value);
int IntegerLength(uint64_t value);

}  // namespace binrepack::vcdiff
