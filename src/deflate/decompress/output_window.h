// Receives the decoder's output, keeps the recent bytes as the dictionary that copies refer
// to, writes finished output to the destination in slides of 32768 bytes and runs the
// checksum of everything written.
//
// The window is 64 KiB (96 KiB in Deflate64 mode) from its start: when its output reaches the
// write point at the window's end, the oldest 32768 bytes are written out and the window's
// start moves on by as much. The buffer holds kExtraSlides more slides than the window, so
// the bytes held move back to the buffer's beginning only once every kExtraSlides + 1 slides;
// what is written, when, and every count measured from the window's start stay as they are.
//
// Straight into memory. When the destination is a memory stream that is written at its end
// and has room reserved beyond it, the window lies in the stream's own bytes: the stream grows
// (within the room it has reserved) ahead of the output by the longest copy and the spare
// bytes, a slide only runs the checksum and moves the window's start, and nothing is copied.
// When the reserved room runs out while the output is below kMaxGrowth (128 KiB), the stream
// reserves more (its bytes move once) and the window stays in it; past that, the bytes held
// move into a buffer of the window's own and the window goes on as above, writing to the
// stream. The slides, the checksum and every count are the same either way; only the copies
// differ.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "deflate/common/base.h"
#include "deflate/common/checksum.h"
#include "io/stream.h"

namespace binrepack {

class OutputWindow {
 public:
  static constexpr int32_t kSlideCount = 32768;
  static constexpr int32_t kWritePoint = 65536;    // normal mode
  static constexpr int32_t kWritePoint64 = 98304;  // Deflate64 mode
  static constexpr int32_t kMaxCopy = 258;
  static constexpr int32_t kMaxCopy64 = 65538;
  // Spare bytes behind the room for the longest copy: a copy may store a few bytes past its
  // end in whole words; those bytes are overwritten before they count as output.
  static constexpr int32_t kSpare = 48;
  // Straight into memory: the bytes the stream grows by at a time (each growth stops the fast
  // loop once and runs the checksum over the new output, still in the first-level cache: 16
  // KiB measured 1-3% faster than 4 KiB over large outputs), and the output below which the
  // stream gets more room when its reserved room is used up (a quarter more at least: at most
  // about 160 KiB, as much as the window's own buffer that it saves).
  static constexpr int32_t kRoomStep = 16384;
  static constexpr int64_t kMaxGrowth = 1 << 17;
  // Slides that the window's start may move through the buffer before the bytes move back.
  static constexpr int32_t kExtraSlides = 3;

  OutputWindow(Stream* stream, bool use_deflate64, bool use_crc32, int32_t part_size,
               bool test_only, Logger* log);
  // Writes out pending output (errors are swallowed; call Close first to see them).
  ~OutputWindow();
  OutputWindow(const OutputWindow&) = delete;
  OutputWindow& operator=(const OutputWindow&) = delete;

  // Writes out pending output and releases the buffer; called by the destructor if not before.
  void Close();
  // Close, then the final checksum.
  uint32_t Finish() {
    Close();
    return checksum_.Value();
  }

  void AddLiteral(uint8_t ch) {
    *current_++ = ch;
    if (current_ >= limit_) AfterAdd();
  }
  // Appends a copy of `len` bytes from `dist` bytes back; the caller guarantees that the
  // distance reaches no further back than the output held (Produced()).
  void AddLenDist(int32_t len, int32_t dist);
  void AddBuffer(const uint8_t* buffer, int32_t count);

  // The destination position that the output produced so far reaches once written.
  int64_t Position();
  // Writes out all pending output, then returns the final checksum.
  uint32_t Checksum();
  Logger* Log() const { return log_; }

  // For a decoder that stores output itself: the window's start (the oldest byte a copy may
  // reach), the next free byte, and the limit at which AfterAdd must run (the write point or
  // the partial size, if lower). AfterAdd may move all three.
  uint8_t* Buffer() const { return start_; }
  uint8_t* Current() const { return current_; }
  void SetCurrent(uint8_t* current) { current_ = current; }
  uint8_t* Limit() const { return limit_; }
  // Bytes held that a copy may refer back to.
  int64_t Held() const { return current_ - start_; }
  // After a literal or a copy: the partial-size test, then slides while the write point is
  // reached; straight into memory, then the stream grows ahead of the output.
  void AfterAdd();

 private:
  void WriteOut(bool flush);

  // Moves the window's start by `count` bytes (a slide), bringing the bytes held back to the
  // buffer's beginning when the window would pass the room the buffer has.
  void MoveStart(int32_t count);
  // Runs the checksum over the output from summed_ up to `end`, if not yet summed.
  void SumUpTo(const uint8_t* end);
  // The window's own buffer (`buffer_size_` bytes), empty, its start at the beginning.
  void AllocateBuffer();
  void UseBuffer(std::unique_ptr<uint8_t[]> buffer);
  void SetLimit();
  // Straight into memory, with fewer than room_margin_ bytes of the stream after the output:
  // the stream grows within its reserved room, or the window moves into a buffer of its own.
  void GrowRoom();
  // Straight into memory: the stream ends after the output, its position there.
  void CutMemory();

  // Straight into memory: the destination, its bytes' end, and the bytes that must follow the
  // output (the longest copy and the spare bytes); null when writing through the window's buffer.
  MemoryStream* memory_ = nullptr;
  uint8_t* room_end_ = nullptr;
  int32_t room_margin_ = 0;
  int32_t buffer_size_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* start_ = nullptr;       // the window's start
  uint8_t* last_start_ = nullptr;  // the last start that leaves the window its room
  int32_t window_ = 0;             // the write point's distance from the start
  binrepack::Checksum checksum_;
  // The end of the output that the checksum has run over (from the window's start or
  // further back): straight into memory, each growth of the stream runs it over the output
  // so far, while those bytes are still in the cache; a slide and Close run the rest.
  uint8_t* summed_ = nullptr;
  uint8_t* current_;
  Logger* log_;
  int32_t part_size_;
  int32_t slide_count_ = kSlideCount;
  Stream* stream_;
  int64_t stream_pos_ = 0;
  bool test_only_;
  uint8_t* write_point_;
  uint8_t* limit_;
};

// Copies `len` bytes from `dist` bytes back, byte by byte in effect (an overlapping copy
// repeats the last `dist` bytes). May store up to 39 bytes past dst + len.
inline void CopyMatch(uint8_t* dst, size_t dist, size_t len) {
  const uint8_t* src = dst - dist;
  uint8_t* const end = dst + len;
  if (dist >= 16) {
    // 16 bytes at a time, each read from bytes already stored: two cover most matches.
    auto piece = [&](int k) {
      uint8_t v[16];
      std::memcpy(v, src + 16 * k, 16);
      std::memcpy(dst + 16 * k, v, 16);
    };
    piece(0);
    piece(1);
    if (len > 32) {
      src += 32;
      dst += 32;
      do {
        piece(0);
        piece(1);
        src += 32;
        dst += 32;
      } while (dst < end);
    }
  } else if (dist >= 8) {
    // 8-byte words, each read from bytes already stored (the distance is at least a word):
    // five words at once cover most matches without a loop branch.
    auto word = [&](int k) {
      uint64_t v;
      std::memcpy(&v, src + 8 * k, 8);
      std::memcpy(dst + 8 * k, &v, 8);
    };
    word(0);
    word(1);
    word(2);
    word(3);
    word(4);
    src += 40;
    dst += 40;
    while (dst < end) {
      word(0);
      word(1);
      src += 16;
      dst += 16;
    }
  } else if (dist == 1) {
    uint64_t v = 0x0101010101010101ull * src[0];
    do {
      std::memcpy(dst, &v, 8);
      std::memcpy(dst + 8, &v, 8);
      dst += 16;
    } while (dst < end);
  } else {
    // A period of 2 to 7 bytes: the period's bytes (the bytes of the load past the period are
    // not output yet and are masked off) repeated into a word by one multiplication, then
    // that word stored 8 bytes at a time, advancing by whole periods. The counts come from
    // small tables, which cost a load where 8 % dist costs a division.
    struct Periods {
      uint64_t mask[8];
      uint64_t repeat[8];
      uint8_t step[8];
    };
    static constexpr Periods kPeriods = [] {
      Periods t{};
      for (int d = 2; d < 8; ++d) {
        t.mask[d] = (uint64_t{1} << (8 * d)) - 1;
        for (int at = 0; at < 64; at += 8 * d) t.repeat[d] |= uint64_t{1} << at;
        t.step[d] = static_cast<uint8_t>(8 - 8 % d);
      }
      return t;
    }();
    uint64_t v;
    std::memcpy(&v, src, 8);
    v = (v & kPeriods.mask[dist]) * kPeriods.repeat[dist];
    const size_t step = kPeriods.step[dist];
    for (uint8_t* q = dst; q < end; q += step) std::memcpy(q, &v, 8);
  }
}

}  // namespace binrepack
