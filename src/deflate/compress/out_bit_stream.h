// The compressor's bit writer: bit fields least significant bit first, gathered in 64 bits
// and stored low byte first as soon as 32 are pending, through a 16384-byte buffer that
// goes to the stream in chunks of exactly that size.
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
    Put(bits, count);
  }
  // Appends the low `count` (0..32) bits of `bits`, which has no higher bit set: a code
  // merged with its extra bits. Unchecked, for the block writer's inner loop.
  void Put(uint64_t bits, int32_t count) {
    bit_buffer_ |= bits << bits_used_;
    bits_used_ += count;
    if (bits_used_ >= 32) StoreBytes();
  }
  void WriteBit(bool bit);
  void AlignToByte();
  // Appends `count` bytes; the writer must be byte-aligned. Leaves the buffer empty.
  void WriteBuffer(const void* buffer, int32_t count);
  // Not implemented: always fails its internal check.
  int32_t Position();

  // The pending bits and the buffer position, held in locals by the block writer's inner
  // loop: Lend hands them out, Add appends bits without storing (the pending bits must stay
  // at most 64), Flush stores the whole bytes, and Return gives the state back.
  //
  // The loop's budget rests on fewer than 8 bits pending at each Add after a Lend or a Flush:
  // three literal codes of up to 15 bits (45) or a length and a distance with their extra
  // bits (48) then fit in 64. The writer itself keeps up to 31 bits pending, so Lend stores
  // the whole bytes first; handing out the 31 would let a group of three long codes push the
  // top bits out of the 64, and the stream would go on without them.
  struct Cursor {
    uint64_t bits;
    uint32_t used;
    uint8_t* pos;
  };
  Cursor Lend() {
    StoreBytes();
    return {bit_buffer_, static_cast<uint32_t>(bits_used_), buf_pos_};
  }
  static void Add(Cursor& c, uint64_t bits, uint32_t count) {
#ifndef NDEBUG
    // Checked in the debug and sanitizer builds: a field that would not fit is a fault of the
    // caller, which lost bits silently before this check.
    BR_CHECK(c.used + count <= 64 && (count == 64 || (bits >> count) == 0),
             "OutBitStream.Add: more than 64 bits pending, or a field wider than its count");
#endif
    c.bits |= bits << (c.used & 63);
    c.used += count;
  }
  // Leaves fewer than 8 bits pending.
  void Flush(Cursor& c) {
    StoreLE64(c.pos, c.bits);
    const uint32_t bytes = c.used >> 3;
    c.pos += bytes;
    c.bits >>= bytes * 8;
    c.used &= 7;
    if (c.pos >= buf_end_) {
      Return(c);
      ChunkFull();
      c.pos = buf_pos_;
    }
  }
  void Return(const Cursor& c) {
    bit_buffer_ = c.bits;
    bits_used_ = static_cast<int32_t>(c.used);
    buf_pos_ = c.pos;
  }

  // Pads the last byte with zero bits and writes everything out; raises
  // InternalDeflateError when the stream takes fewer bytes than offered.
  void Finish();

  // The bits not yet stored (fewer than 32).
  uint32_t BitBuffer() const { return static_cast<uint32_t>(bit_buffer_); }
  void SetBitBuffer(uint32_t value) { bit_buffer_ = value; }
  int32_t BitsUsed() const { return bits_used_; }
  void SetBitsUsed(int32_t value) { bits_used_ = value; }

 private:
  // Stores the whole bytes of the pending bits (up to 63), leaving fewer than 8; the buffer has
  // 8 spare bytes past its end for the 64-bit store.
  void StoreBytes() {
    StoreLE64(buf_pos_, bit_buffer_);
    const int32_t bytes = bits_used_ >> 3;
    buf_pos_ += bytes;
    bit_buffer_ >>= bytes * 8;
    bits_used_ &= 7;
    if (buf_pos_ >= buf_end_) ChunkFull();
  }
  // Writes the full buffer and moves the bytes stored past its end to its start.
  void ChunkFull();
  void EmptyBuffer();

  uint64_t bit_buffer_ = 0;
  int32_t bits_used_ = 0;
  uint8_t* buf_end_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* buf_pos_ = nullptr;
  Stream* stream_;
  bool finished_ = false;
};

}  // namespace binrepack
