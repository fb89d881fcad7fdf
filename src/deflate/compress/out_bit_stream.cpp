/*
 * Moves pending bits and raw bytes through one buffer to the destination stream. The inline bit
 * writers call ChunkFull once a store reaches the buffer's end, while WriteBuffer and Finish drain
 * the pending bits bytewise and call EmptyBuffer themselves. Finish must come last: neither a
 * second call nor the destructor writes out bits added after it.
 */
#include "deflate/compress/out_bit_stream.h"

#include <algorithm>

#include "deflate/common/base.h"

namespace binrepack {

OutBitStream::OutBitStream(Stream* stream) : stream_(stream) {
  BR_CHECK(stream != nullptr,
           "OutBitStream.Create: Cannot create a bit stream wrapping a nil stream");
  buffer_.reset(new uint8_t[kBufferSize + 8]);
  buf_pos_ = buffer_.get();
  buf_end_ = buffer_.get() + kBufferSize;
}

OutBitStream::~OutBitStream() {
  if (finished_ || !buffer_) return;
  try {
    Finish();
  } catch (...) {
    // The run is already failing; the destination keeps what it accepted.
  }
}

void OutBitStream::WriteBit(bool bit) { Put(bit ? 1 : 0, 1); }

void OutBitStream::AlignToByte() {
  // Bits above the count are zero, so raising it pads: 3 becomes 8, and 27 becomes 32, which is
  // stored at once.
  bits_used_ = (bits_used_ + 7) & ~7;
  if (bits_used_ >= 32) StoreBytes();
}

void OutBitStream::ChunkFull() {
  uint8_t spare[8];
  const auto over = static_cast<size_t>(buf_pos_ - buf_end_);
  std::memcpy(spare, buf_end_, over);
  // Stepping back to buf_end_ makes EmptyBuffer write exactly kBufferSize bytes; the saved excess
  // then starts the next chunk.
  buf_pos_ = buf_end_;
  EmptyBuffer();
  std::memcpy(buf_pos_, spare, over);
  buf_pos_ += over;
}

void OutBitStream::WriteBuffer(const void* buffer, int32_t count) {
  BR_CHECK((bits_used_ & 7) == 0, "OutBitStream.WriteBuffer: must be byte aligned");
  // Pending whole bytes precede the raw data in the stream, so they go into the buffer first.
  while (bits_used_ != 0) {
    if (buf_pos_ == buf_end_) EmptyBuffer();
    *buf_pos_++ = static_cast<uint8_t>(bit_buffer_);
    bit_buffer_ >>= 8;
    bits_used_ -= 8;
  }
  const uint8_t* source = static_cast<const uint8_t*>(buffer);
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, buf_end_ - buf_pos_));
  if (n > 0) std::memcpy(buf_pos_, source, static_cast<size_t>(n));
  buf_pos_ += n;
  source += n;
  count -= n;
  // With an empty buffer, 20000 bytes leave as 16384 and then 3616.
  while (count > 0) {
    EmptyBuffer();
    n = std::min<int32_t>(count, kBufferSize);
    std::memcpy(buf_pos_, source, static_cast<size_t>(n));
    buf_pos_ += n;
    source += n;
    count -= n;
  }
  EmptyBuffer();
}

int32_t OutBitStream::Position() {
  BR_CHECK(false, "OutBitStream.Position: not implemented yet!");
  return 0;
}

void OutBitStream::Finish() {
  if (finished_) return;
  // Set before any write, so the destructor does not retry a Finish that threw.
  finished_ = true;
  if (bits_used_ != 0) {
    AlignToByte();
    while (bits_used_ != 0) {
      if (buf_pos_ == buf_end_) EmptyBuffer();
      *buf_pos_++ = static_cast<uint8_t>(bit_buffer_);
      bit_buffer_ >>= 8;
      bits_used_ -= 8;
    }
  }
  if (buf_pos_ != buffer_.get()) EmptyBuffer();
}

void OutBitStream::EmptyBuffer() {
  const int64_t n = buf_pos_ - buffer_.get();
  if (stream_->Write(buffer_.get(), n) != n) {
    throw InternalDeflateError("could not write to the output stream [InBitStream.obsEmptyBuffer]");
  }
  buf_pos_ = buffer_.get();
}

}  // namespace binrepack
