/*
 * Builds whole-count transfers, copying and sizing on a stream's basic Read, Write and Seek, and
 * implements two streams over memory, one growable and one that refuses writes. Read and Write may
 * move less than asked; ReadExact and WriteExact repeat them until the count is met and throw when
 * no progress is made, and CopyFrom chains the two. Both memory streams seek through NewPosition,
 * so a position may lie past the end but not before the start.
 */
#include "io/stream.h"

#include <algorithm>
#include <cstring>

#include "io/error.h"

namespace binrepack {

namespace {

// The size matters only for kEnd: size 10 with offset -4 gives 6, and with offset 3 gives 13,
// which is allowed.
int64_t NewPosition(int64_t offset, SeekOrigin origin, int64_t position, int64_t size) {
  int64_t base = 0;
  switch (origin) {
    case SeekOrigin::kBeginning:
      base = 0;
      break;
    case SeekOrigin::kCurrent:
      base = position;
      break;
    case SeekOrigin::kEnd:
      base = size;
      break;
  }
  const int64_t result = base + offset;
  if (result < 0) throw Error("Invalid stream position");
  return result;
}

}  // namespace

int64_t Stream::Size() {
  // Finds the size by moving to the end and back, so a stream that cannot do that has to override
  // this.
  const int64_t position = Seek(0, SeekOrigin::kCurrent);
  const int64_t size = Seek(0, SeekOrigin::kEnd);
  Seek(position, SeekOrigin::kBeginning);
  return size;
}

void Stream::SetSize(int64_t) { throw StreamWriteError(); }

void Stream::ReadExact(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const int64_t got = Read(out, count);
    // Data that ends early is an error; the bytes read until then are in the buffer and the source
    // has moved past them.
    if (got <= 0) throw StreamReadError();
    out += got;
    count -= got;
  }
}

void Stream::WriteExact(const void* buffer, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int64_t put = Write(in, count);
    if (put <= 0) throw StreamWriteError();
    in += put;
    count -= put;
  }
}

void Stream::CopyFrom(Stream& source, int64_t count) {
  constexpr int64_t kChunk = 1 << 16;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kChunk)));
  while (count > 0) {
    const int64_t n = std::min(count, kChunk);
    // If the source runs short, this throws with the earlier chunks already written to this
    // stream.
    source.ReadExact(buffer.data(), n);
    WriteExact(buffer.data(), n);
    count -= n;
  }
}

// MemoryStream

int64_t MemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  if (count <= 0 || position_ >= size) return 0;
  const int64_t n = std::min(count, size - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t MemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const int64_t end = position_ + count;
  const int64_t size = Size();
  if (end <= size) {
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
  }
  // Grow geometrically so that many small writes stay linear.
  if (static_cast<size_t>(end) > data_.capacity()) {
    // Doubling alone is not enough for an empty buffer or a large write, hence the larger of the
    // two.
    data_.reserve(std::max(static_cast<size_t>(end), data_.capacity() * 2));
  }
  if (position_ > size) data_.resize(static_cast<size_t>(position_), 0);  // the gap reads as zeros
  // The bytes that overwrite the old end in place, then the new ones appended: the stream
  // grows without filling its new bytes with zeros first.
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  // With size 10, position 8 and 5 bytes, 2 overwrite and 3 are appended, giving size 13. From
  // position 12 nothing overlaps, and the append starts right after the two zeros of the gap.
  const int64_t in_place = std::max<int64_t>(0, size - position_);
  std::memcpy(data_.data() + position_, bytes, static_cast<size_t>(in_place));
  data_.insert(data_.end(), bytes + in_place, bytes + count);
  position_ = end;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  position_ = NewPosition(offset, origin, position_, Size());
  return position_;
}

void MemoryStream::SetSize(int64_t size) {
  if (size < 0) throw StreamWriteError();
  data_.resize(static_cast<size_t>(size), 0);
  // Unlike a seek, a cut does not leave the position past the end.
  if (position_ > size) position_ = size;
}

void MemoryStream::SetSizeForOverwrite(int64_t size) {
  if (size < 0) throw StreamWriteError();
  // No fill value is given, so the caller should write the added bytes before relying on them.
  data_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
}

ByteBuffer MemoryStream::TakeBytes() {
  ByteBuffer out = std::move(data_);
  // A moved-from buffer has no guaranteed content, so it is emptied to make the stream usable
  // again.
  data_.clear();
  position_ = 0;
  return out;
}

void MemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

// MemoryView

int64_t MemoryView::Read(void* buffer, int64_t count) {
  // The position test also keeps the subtraction below from going negative after a seek past the
  // end.
  if (count <= 0 || position_ >= size_) return 0;
  const int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t MemoryView::Write(const void*, int64_t) { throw StreamWriteError(); }

int64_t MemoryView::Seek(int64_t offset, SeekOrigin origin) {
  position_ = NewPosition(offset, origin, position_, size_);
  return position_;
}

void MemoryView::SetSize(int64_t) { throw StreamWriteError(); }

}  // namespace binrepack
