// The compressor's bit writer: bit fields least significant bit first, 32-bit words
// stored low byte first, through a 16384-byte buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "io/error.h"
#include "io/little_endian.h"
#include "io/stream.h"

namespace binrepack {

class OutBitStream {
 public:
  static constexpr int kBufferSize = 16384;

  explicit OutBitStream(Stream* stream);
  OutBitStream(const OutBitStream&) = delete;
  OutBitStream& operator=(const OutBitStream&) = delete;
  // Writes out what is still held (errors are swallowed here: call Finish to see them).
  ~OutBitStream();

  // Appends the low `count` (1..16) bits of `bits`.
  void WriteBits(uint32_t bits, int32_t count) {
    BR_CHECK(count >= 1 && count <= 16, "OutBitStream.WriteBits: aCount should be from 1 to 16");
    BR_CHECK((bits >> count) == 0, "OutBitStream.WriteBits: aBits has more than aCount bits");
    bit_buffer_ |= bits << bits_used_;
    bits_used_ += count;
    if (bits_used_ >= 32) WriteMoreBits(bits, count);
  }
  // Second half of WriteBits, for callers that merged the bits into BitBuffer themselves
  // and found BitsUsed >= 32.
  void WriteMoreBits(uint32_t bits, int32_t count) {
    StoreWord();
    bits_used_ -= 32;
    // The high bits of `bits` that did not fit into the stored word (none when exactly
    // 32 bits were reached; the shift by 32 is avoided).
    const int32_t shift = count - bits_used_;
    bit_buffer_ = shift >= 32 ? 0 : bits >> shift;
  }
  void WriteBit(bool bit);
  void AlignToByte();
  // Appends `count` bytes; the writer must be byte-aligned. Leaves the buffer empty.
  void WriteBuffer(const void* buffer, int32_t count);
  // Not implemented: always fails its internal check.
  int32_t Position();

  // Pads the last byte with zero bits and writes everything out; raises
  // InternalDeflateError when the stream takes fewer bytes than offered.
  void Finish();

  uint32_t BitBuffer() const { return bit_buffer_; }
  void SetBitBuffer(uint32_t value) { bit_buffer_ = value; }
  int32_t BitsUsed() const { return bits_used_; }
  void SetBitsUsed(int32_t value) { bits_used_ = value; }

 private:
  void StoreWord() {
    if (buf_end_ - buf_pos_ < 4) EmptyBuffer();
    StoreLE32(buf_pos_, bit_buffer_);
    buf_pos_ += 4;
  }
  void EmptyBuffer();

  uint32_t bit_buffer_ = 0;
  int32_t bits_used_ = 0;
  uint8_t* buf_end_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* buf_pos_ = nullptr;
  Stream* stream_;
  bool finished_ = false;
};

}  // namespace binrepack
