#include "deflate/decompress/in_bit_stream.h"

namespace binrepack {

InBitStream::InBitStream(Stream* stream, ProgressStep on_progress, int32_t stream_size)
    : stream_(stream) {
  BR_CHECK(stream != nullptr,
           "InBitStream.Create: Cannot create a bit stream wrapping a nil stream");
  // Four spare bytes: room for the zeros that complete the last word.
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize + 4);
  if (on_progress && stream_size > 0) {
    on_progress_ = std::move(on_progress);
    stream_size_ = stream_size;
    return;
  }
  // A source in memory, with no progress to report per block read, is read where it lies:
  // its bytes are the buffer, so the fast decoder meets a buffer's end only at the data's end.
  // Its last 3 bytes or fewer move into the own buffer as from any source (FillBuffer).
  if (auto* view = dynamic_cast<MemoryView*>(stream)) {
    const int64_t position = view->Position();
    const int64_t size = view->Size();
    if (position < size) {
      buf_pos_ = view->Data() + position;
      buf_end_ = view->Data() + size;
      view->Seek(size, SeekOrigin::kBeginning);
    }
  }
}

InBitStream::~InBitStream() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Inflate calls Close itself on its normal paths.
  }
}

void InBitStream::Close() {
  if (!buffer_) return;
  const int64_t unread = (buf_end_ - buf_pos_) - fake_count_ + bits_left_ / 8;
  buffer_.reset();
  const int64_t position = stream_->Position() - unread;
  stream_->Seek(position, SeekOrigin::kBeginning);
}

bool InBitStream::FillBuffer() {
  const int64_t remaining = buf_end_ - buf_pos_;
  BR_CHECK(remaining < 4, "InBitStream.ibsFillBuffer: the buffer should be almost empty");
  uint8_t* const start = buffer_.get();
  if (remaining > 0) std::memmove(start, buf_pos_, static_cast<size_t>(remaining));
  // A source may deliver less than asked before its end (a pipe): ask until the buffer is
  // full or the source has nothing more.
  int64_t held = remaining;
  int64_t read_now = 0;
  while (held < kBufferSize) {
    const int64_t got = stream_->Read(start + held, kBufferSize - held);
    if (got <= 0) break;
    held += got;
    read_now += got;
  }
  buf_pos_ = start;
  buf_end_ = start + held;
  if (held == 0) return false;
  if (held < 4) {
    // The source is exhausted: zeros complete the last word.
    fake_count_ = static_cast<int32_t>(4 - held);
    std::memset(start + held, 0, static_cast<size_t>(fake_count_));
    buf_end_ += fake_count_;
  }
  if (on_progress_) {
    byte_count_ += static_cast<int32_t>(read_now);
    on_progress_(ProgressPercent(byte_count_, stream_size_));
  }
  return true;
}

uint32_t InBitStream::PeekMoreBits(int32_t count) {
  uint32_t word = 0;
  if (buf_end_ - buf_pos_ >= 4 || FillBuffer()) word = LoadLE32(buf_pos_);
  return bit_buffer_ + ((word & kBitMask.values[count - bits_left_]) << bits_left_);
}

void InBitStream::TakeWordForDiscard(int32_t count) {
  if (buf_pos_ == buf_end_)
    throw InternalInflateError("no more compressed data in stream [InBitStream.DiscardBits]");
  const uint32_t word = LoadLE32(buf_pos_);
  buf_pos_ += 4;
  const int32_t n = count - bits_left_;
  bit_buffer_ = n == 32 ? 0 : word >> n;
  bits_left_ = 32 - n;
}

void InBitStream::DiscardMoreBits(int32_t count) {
  if (count <= 0 || count > 32) {
    throw InternalInflateError(
        "count of bits must be between 1 and 32 inclusive [InBitStream.DiscardMoreBits]");
  }
  BR_CHECK(count <= peek_count_, "InBitStream.DiscardBits: discarding more bits than peeked");
  peek_count_ = 0;
  TakeWordForDiscard(count);
}

uint32_t InBitStream::ReadBits(int32_t count) {
  if (count < 1 || count > 16) {
    throw InternalInflateError(
        "count of bits must be between 1 and 16 inclusive [InBitStream.ReadBits]");
  }
  if (count <= bits_left_) {
    const uint32_t result = bit_buffer_ & kBitMask.values[count];
    bit_buffer_ >>= count;
    bits_left_ -= count;
    return result;
  }
  const int32_t n = count - bits_left_;
  if (buf_end_ - buf_pos_ < 4 && !FillBuffer()) {
    throw InternalInflateError("no more compressed data in stream [InBitStream.ReadBits]");
  }
  const uint32_t word = LoadLE32(buf_pos_);
  buf_pos_ += 4;
  const uint32_t result = bit_buffer_ + ((word & kBitMask.values[n]) << bits_left_);
  bit_buffer_ = word >> n;
  bits_left_ = 32 - n;
  return result;
}

void InBitStream::ReadBuffer(void* buffer, int32_t count) {
  BR_CHECK((bits_left_ & 7) == 0,
           "InBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
  auto* out = static_cast<uint8_t*>(buffer);
  while (bits_left_ > 0 && count > 0) {
    *out++ = static_cast<uint8_t>(bit_buffer_);
    bit_buffer_ = bits_left_ == 8 ? 0 : bit_buffer_ >> 8;
    bits_left_ -= 8;
    --count;
  }
  while (count > 0) {
    if (buf_pos_ == buf_end_ && !FillBuffer()) {
      throw InternalInflateError("no more compressed data in stream [InBitStream.ReadBuffer]");
    }
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, buf_end_ - buf_pos_));
    std::memcpy(out, buf_pos_, static_cast<size_t>(n));
    out += n;
    buf_pos_ += n;
    count -= n;
  }
  bit_buffer_ = 0;
  bits_left_ = 0;
}

}  // namespace binrepack
