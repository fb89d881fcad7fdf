#include "deflate/decompress/output_window.h"

#include <algorithm>

namespace binrepack {

OutputWindow::OutputWindow(Stream* stream, bool use_deflate64, bool use_crc32, int32_t part_size,
                           bool test_only, Logger* log)
    : checksum_(use_crc32 ? ChecksumKind::kCrc32 : ChecksumKind::kAdler32),
      log_(log),
      stream_(stream),
      test_only_(test_only) {
  part_size_ = part_size > 0 ? part_size : 0;
  // Normal mode: 64 KiB of history and new output, then room for the longest copy. Deflate64
  // mode: 96 KiB, then room for a copy of 65538 bytes.
  const int32_t write_point = use_deflate64 ? kWritePoint64 : kWritePoint;
  room_margin_ = (use_deflate64 ? kMaxCopy64 : kMaxCopy) + kSpare;
  buffer_size_ = write_point + kExtraSlides * kSlideCount + room_margin_;
  window_ = write_point;
  if (part_size_ > write_point) part_size_ = write_point;
  if (!test_only) memory_ = dynamic_cast<MemoryStream*>(stream);
  if (memory_ != nullptr) {
    // Straight into memory when the stream is written at its end and has room reserved.
    const int64_t end = memory_->Size();
    if (memory_->Position() == end && memory_->Capacity() > end) {
      room_end_ = memory_->Data() + end;
      start_ = room_end_;
      current_ = start_;
      summed_ = start_;
      write_point_ = start_ + window_;
      GrowRoom();
      return;
    }
    memory_ = nullptr;
  }
  AllocateBuffer();
}

void OutputWindow::AllocateBuffer() {
  UseBuffer(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(buffer_size_)));
}

void OutputWindow::UseBuffer(std::unique_ptr<uint8_t[]> buffer) {
  buffer_ = std::move(buffer);
  start_ = buffer_.get();
  last_start_ = buffer_.get() + kExtraSlides * kSlideCount;
  current_ = start_;
  summed_ = start_;
  write_point_ = start_ + window_;
  SetLimit();
}

void OutputWindow::SetLimit() {
  limit_ = part_size_ > 0 ? start_ + part_size_ : write_point_;
  if (memory_ != nullptr) limit_ = std::min(limit_, room_end_ - room_margin_);
}

void OutputWindow::GrowRoom() {
  uint8_t* const data = memory_->Data();
  const int64_t used = current_ - data;
  const int64_t want = std::min(used + room_margin_ + kRoomStep, memory_->Capacity());
  if (want - used > room_margin_) {
    // The output so far is final: its checksum runs now, while the bytes are in the cache.
    SumUpTo(current_);
    if (data + want > room_end_) {
      // Within the reserved room, so the bytes stay where they are; the new ones are not
      // zeroed first: the decoder stores each before it counts as output, and Close cuts the
      // stream after the output.
      memory_->SetSizeForOverwrite(want);
      room_end_ = data + want;
    }
    SetLimit();
    return;
  }
  if (used < kMaxGrowth) {
    // The reserved room is used up while the output is small (most often the reservation was
    // the output's size, and the copy's room is missing): the stream gets more, its bytes
    // move once as a vector's do, and the window goes on in it.
    const int64_t start = start_ - data;
    const int64_t summed = summed_ - data;
    const int64_t room_end = room_end_ - data;
    const int64_t capacity = memory_->Capacity();
    memory_->Reserve(std::max(used + room_margin_ + kRoomStep, capacity + capacity / 4));
    uint8_t* const moved = memory_->Data();
    start_ = moved + start;
    current_ = moved + used;
    summed_ = moved + summed;
    room_end_ = moved + room_end;
    write_point_ = start_ + window_;
    GrowRoom();
    return;
  }
  // The reserved room is used up: the bytes held move into the window's own buffer, and the
  // stream ends where the window starts. (The buffer is made first: if that fails, the window
  // is still in the stream, which Close cuts after the output.)
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(buffer_size_));
  const int64_t held = current_ - start_;
  const int64_t summed = summed_ - start_;
  std::memcpy(buffer.get(), start_, static_cast<size_t>(held));
  const int64_t end = start_ - data;
  memory_->SetSize(end);
  memory_->Seek(end, SeekOrigin::kBeginning);
  memory_ = nullptr;
  UseBuffer(std::move(buffer));
  current_ = start_ + held;
  summed_ = start_ + summed;
}

void OutputWindow::CutMemory() {
  const int64_t end = current_ - memory_->Data();
  memory_->SetSize(end);
  memory_->Seek(end, SeekOrigin::kBeginning);
}

OutputWindow::~OutputWindow() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Inflate calls Close itself on its normal paths.
  }
}

void OutputWindow::Close() {
  if (memory_ != nullptr) {
    SumUpTo(current_);
    CutMemory();
    memory_ = nullptr;
    start_ = current_ = nullptr;
    return;
  }
  if (!buffer_) return;
  if (current_ != start_) WriteOut(true);
  buffer_.reset();
  start_ = current_ = nullptr;
}

void OutputWindow::WriteOut(bool flush) {
  uint8_t* const start = start_;
  const int32_t count = flush ? static_cast<int32_t>(current_ - start) : slide_count_;
  SumUpTo(start + count);
  if (memory_ != nullptr) {
    if (flush) {
      // Everything goes to the stream, which then ends after the output; the window goes on
      // empty in a buffer of its own, as it would after a flush of that buffer.
      CutMemory();
      memory_ = nullptr;
      AllocateBuffer();
    } else {
      MoveStart(slide_count_);
    }
    return;
  }
  if (test_only_) {
    stream_pos_ += count;
  } else {
    stream_->WriteExact(start, count);
  }
  if (flush) {
    // Nothing is held any more: the window starts again at the buffer's beginning.
    current_ = buffer_.get();
    MoveStart(static_cast<int32_t>(buffer_.get() - start_));
    summed_ = current_;
  } else {
    MoveStart(slide_count_);
  }
}

void OutputWindow::SumUpTo(const uint8_t* end) {
  if (end > summed_) {
    checksum_.Update(summed_, static_cast<int32_t>(end - summed_));
    summed_ = const_cast<uint8_t*>(end);
  }
}

void OutputWindow::MoveStart(int32_t count) {
  start_ += count;
  if (memory_ == nullptr && start_ > last_start_) {
    const int64_t held = current_ - start_;
    const int64_t summed = summed_ - start_;
    std::memmove(buffer_.get(), start_, static_cast<size_t>(held));
    start_ = buffer_.get();
    current_ = start_ + held;
    summed_ = start_ + summed;
  }
  if (summed_ < start_) summed_ = start_;
  write_point_ = start_ + window_;
  SetLimit();
}

void OutputWindow::AfterAdd() {
  if (part_size_ > 0 && current_ - start_ >= part_size_) throw PartSizedInflate();
  // A Deflate64 copy can pass the write point by more than one slide.
  while (current_ >= write_point_) WriteOut(false);
  if (memory_ != nullptr && room_end_ - current_ <= room_margin_) GrowRoom();
}

void OutputWindow::AddLenDist(int32_t len, int32_t dist) {
  BR_CHECK(dist > 0 && dist <= current_ - start_,
           "OutputWindow.AddLenDist: the distance reaches before the start of the output");
  if (len <= dist) {
    std::memcpy(current_, current_ - dist, static_cast<size_t>(len));
  } else {
    CopyMatch(current_, dist, len);
  }
  current_ += len;
  if (current_ >= limit_) AfterAdd();
}

void OutputWindow::AddBuffer(const uint8_t* buffer, int32_t count) {
  // Up to the write point at a time, each after a slide if the window is full; straight into
  // memory, also no closer than room_margin_ to the stream's end.
  if (current_ >= write_point_) WriteOut(false);
  for (;;) {
    if (memory_ != nullptr && room_end_ - current_ <= room_margin_) GrowRoom();
    int64_t n = std::min<int64_t>(count, write_point_ - current_);
    if (memory_ != nullptr) n = std::min<int64_t>(n, room_end_ - room_margin_ - current_);
    std::memcpy(current_, buffer, static_cast<size_t>(n));
    current_ += n;
    buffer += n;
    count -= static_cast<int32_t>(n);
    if (count <= 0) break;
    if (current_ >= write_point_) WriteOut(false);
  }
}

int64_t OutputWindow::Position() {
  const int64_t held = current_ - start_;
  if (memory_ != nullptr) return (start_ - memory_->Data()) + held;
  return (test_only_ ? stream_pos_ : stream_->Position()) + held;
}

uint32_t OutputWindow::Checksum() {
  if (current_ != start_) WriteOut(true);
  return checksum_.Value();
}

}  // namespace binrepack
