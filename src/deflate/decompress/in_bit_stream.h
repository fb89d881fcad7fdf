// Reads a raw deflate bit stream, least significant bit first, from a byte stream that it
// reads ahead in blocks of 16384 bytes (a memory view without progress reports: all at once,
// where its bytes lie).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "deflate/common/base.h"
#include "io/little_endian.h"

namespace binrepack {

// mask(n): the lowest n bits set, for n = 0 to 32.
struct BitMaskTable {
  uint32_t values[33];
};
constexpr BitMaskTable MakeBitMasks() {
  BitMaskTable t{};
  for (int n = 0; n < 32; ++n) t.values[n] = (uint32_t{1} << n) - 1;
  t.values[32] = 0xFFFFFFFFu;
  return t;
}
inline constexpr BitMaskTable kBitMask = MakeBitMasks();

class InBitStream {
 public:
  static constexpr int32_t kBufferSize = 16384;

  // `stream` is read from its current position; progress is reported only when
  // `on_progress` is set and `stream_size` is positive.
  InBitStream(Stream* stream, ProgressStep on_progress, int32_t stream_size);
  // Gives the bytes read ahead back to the source (errors are swallowed; call Close first
  // to see them).
  ~InBitStream();
  InBitStream(const InBitStream&) = delete;
  InBitStream& operator=(const InBitStream&) = delete;

  // Positions the source just after the last byte from which a bit was consumed and
  // releases the buffer. Called by the destructor if not before.
  void Close();

  // Drops the bits up to the next byte boundary.
  void AlignToByte() {
    bit_buffer_ >>= (bits_left_ & 7);
    bits_left_ &= ~7;
  }

  // Consumes `count` bits after a PeekBits of at least `count` bits.
  void DiscardBits(int32_t count) {
    if (count <= 0 || count > 32) {
      throw InternalInflateError(
          "count of bits must be between 1 and 32 inclusive [InBitStream.DiscardBits]");
    }
    BR_CHECK(count <= peek_count_, "InBitStream.DiscardBits: discarding more bits than peeked");
    peek_count_ = 0;
    if (count <= bits_left_) {
      bit_buffer_ = count == 32 ? 0 : bit_buffer_ >> count;
      bits_left_ -= count;
      return;
    }
    TakeWordForDiscard(count);
  }

  // Consumes `count` bits, `count` being more than BitsLeft().
  void DiscardMoreBits(int32_t count);

  // The next `count` bits (0 to 32), consumed by nothing; zeros past the end of the data.
  uint32_t PeekBits(int32_t count) {
    BR_CHECK(count >= 0 && count <= 32,
             "InBitStream.PeekBits: count of bits must be between 1 and 32 inclusive");
    peek_count_ = count;
    if (count <= bits_left_) return bit_buffer_ & kBitMask.values[count];
    return PeekMoreBits(count);
  }

  // PeekBits for a count above BitsLeft(), with no range check and no peek count.
  uint32_t PeekMoreBits(int32_t count);

  bool ReadBit() {
    if (bits_left_ == 0) {
      if (buf_end_ - buf_pos_ < 4 && !FillBuffer()) {
        throw InternalInflateError("no more compressed data in stream [InBitStream.ReadBit]");
      }
      bit_buffer_ = LoadLE32(buf_pos_);
      buf_pos_ += 4;
      bits_left_ = 32;
    }
    const bool bit = bit_buffer_ & 1;
    bit_buffer_ >>= 1;
    --bits_left_;
    return bit;
  }

  // Consumes and returns `count` bits, 1 to 16.
  uint32_t ReadBits(int32_t count);

  // Copies the next `count` bytes; the stream must be at a byte boundary.
  void ReadBuffer(void* buffer, int32_t count);

  uint32_t BitBuffer() const { return bit_buffer_; }
  void SetBitBuffer(uint32_t value) { bit_buffer_ = value; }
  int32_t BitsLeft() const { return bits_left_; }
  void SetBitsLeft(int32_t value) { bits_left_ = value; }

  // For a decoder that reads whole words straight from the byte buffer: the unread bytes,
  // and the state to continue with (bits held, their count, the next unread byte).
  const uint8_t* BufPos() const { return buf_pos_; }
  const uint8_t* BufEnd() const { return buf_end_; }
  void SetState(uint32_t bit_buffer, int32_t bits_left, const uint8_t* buf_pos) {
    bit_buffer_ = bit_buffer;
    bits_left_ = bits_left;
    buf_pos_ = buf_pos;
    peek_count_ = 0;
  }
  int32_t FakeCount() const { return fake_count_; }

 private:
  // Refills the byte buffer when fewer than 4 bytes remain; false at the end of the data.
  bool FillBuffer();
  void TakeWordForDiscard(int32_t count);

  uint32_t bit_buffer_ = 0;
  int32_t bits_left_ = 0;
  const uint8_t* buf_end_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* buf_pos_ = nullptr;
  int32_t byte_count_ = 0;
  int32_t fake_count_ = 0;
  ProgressStep on_progress_;
  int32_t peek_count_ = 0;
  Stream* stream_;
  int32_t stream_size_ = 0;
};

}  // namespace binrepack
