/*
 * Keeps the latest decoded bytes as history for matches and passes older ones on to the stream, or
 * merely counts them in test mode. New bytes go in at current_; once the write point is reached,
 * WriteOut checksums and delivers the oldest slide, and MoveStart drops it from the window. A
 * flush delivers everything and leaves no history behind.
 */
#include "deflate/output_window.h"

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
  const int32_t size =
      write_point + kExtraSlides * kSlideCount + (use_deflate64 ? kMaxCopy64 : kMaxCopy) + kSpare;
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  window_ = write_point;
  start_ = buffer_.get();
  last_start_ = buffer_.get() + kExtraSlides * kSlideCount;
  current_ = start_;
  write_point_ = start_ + write_point;
  // Capping the part size keeps limit_ from lying beyond the write point, so AddLenDist's single
  // comparison catches both conditions.
  if (part_size_ > write_point) part_size_ = write_point;
  limit_ = part_size_ > 0 ? start_ + part_size_ : write_point_;
}

OutputWindow::~OutputWindow() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Inflate calls Close itself on its normal paths.
  }
}

// Does nothing once the buffer is released, so the destructor may follow an explicit call.
void OutputWindow::Close() {
  if (!buffer_) return;
  if (current_ != start_) WriteOut(true);
  buffer_.reset();
}

void OutputWindow::WriteOut(bool flush) {
  uint8_t* const start = start_;
  const int32_t count = flush ? static_cast<int32_t>(current_ - start) : slide_count_;
  checksum_.Update(start, count);
  if (test_only_) {
    stream_pos_ += count;
  } else {
    stream_->WriteExact(start, count);
  }
  if (flush) {
    // Nothing is held any more: the window starts again at the buffer's beginning.
    current_ = buffer_.get();
    // The count is zero or negative here: it takes start_ back to the buffer's beginning and
    // renews both limits.
    MoveStart(static_cast<int32_t>(buffer_.get() - start_));
  } else {
    MoveStart(slide_count_);
  }
}

// Lets start_ walk through spare room, so the held bytes are moved back only when it passes
// last_start_, not on every slide. The limits depend on start_ and must be recomputed each time.
void OutputWindow::MoveStart(int32_t count) {
  start_ += count;
  if (start_ > last_start_) {
    const int64_t held = current_ - start_;
    std::memmove(buffer_.get(), start_, static_cast<size_t>(held));
    start_ = buffer_.get();
    current_ = start_ + held;
  }
  write_point_ = start_ + window_;
  limit_ = part_size_ > 0 ? start_ + part_size_ : write_point_;
}

void OutputWindow::AfterAdd() {
  // Thrown before anything is written out, so the partial output is still held for Close to
  // deliver.
  if (part_size_ > 0 && current_ - start_ >= part_size_) throw PartSizedInflate();
  // A Deflate64 copy can pass the write point by more than one slide.
  while (current_ >= write_point_) WriteOut(false);
}

void OutputWindow::AddLenDist(int32_t len, int32_t dist) {
  BR_CHECK(dist > 0 && dist <= current_ - start_,
           "OutputWindow.AddLenDist: the distance reaches before the start of the output");
  // A copy longer than its distance reads bytes it has just produced, which memcpy cannot do:
  // after "ab", distance 2 and length 5 append "ababa".
  if (len <= dist) {
    std::memcpy(current_, current_ - dist, static_cast<size_t>(len));
  } else {
    CopyMatch(current_, dist, len);
  }
  current_ += len;
  if (current_ >= limit_) AfterAdd();
}

// Fills up to the write point, then frees one slide at a time, so count may exceed the buffer. It
// can end exactly at the write point; the room behind it still takes the next match.
void OutputWindow::AddBuffer(const uint8_t* buffer, int32_t count) {
  if (current_ >= write_point_) WriteOut(false);
  int32_t n = static_cast<int32_t>(std::min<int64_t>(count, write_point_ - current_));
  std::memcpy(current_, buffer, static_cast<size_t>(n));
  current_ += n;
  buffer += n;
  count -= n;
  while (count > 0) {
    WriteOut(false);
    n = static_cast<int32_t>(std::min<int64_t>(count, write_point_ - current_));
    std::memcpy(current_, buffer, static_cast<size_t>(n));
    current_ += n;
    buffer += n;
    count -= n;
  }
}

int64_t OutputWindow::Position() {
  const int64_t held = current_ - start_;
  return (test_only_ ? stream_pos_ : stream_->Position()) + held;
}

// Flushes first so that held bytes count too. This discards the history, so no match may follow.
uint32_t OutputWindow::Checksum() {
  if (current_ != start_) WriteOut(true);
  return checksum_.Value();
}

}  // namespace binrepack
