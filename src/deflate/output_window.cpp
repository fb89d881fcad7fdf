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
  const int32_t size = write_point + (use_deflate64 ? kMaxCopy64 : kMaxCopy) + kSpare;
  buffer_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  current_ = buffer_.get();
  write_point_ = buffer_.get() + write_point;
  if (part_size_ > write_point) part_size_ = write_point;
  limit_ = part_size_ > 0 ? buffer_.get() + part_size_ : write_point_;
}

OutputWindow::~OutputWindow() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Inflate calls Close itself on its normal paths.
  }
}

void OutputWindow::Close() {
  if (!buffer_) return;
  if (current_ != buffer_.get()) WriteOut(true);
  buffer_.reset();
}

void OutputWindow::WriteOut(bool flush) {
  uint8_t* const start = buffer_.get();
  const int32_t count = flush ? static_cast<int32_t>(current_ - start) : slide_count_;
  checksum_.Update(start, count);
  if (test_only_) {
    stream_pos_ += count;
  } else {
    stream_->WriteExact(start, count);
  }
  if (flush) {
    current_ = start;
  } else {
    std::memmove(start, start + slide_count_, static_cast<size_t>(current_ - start - slide_count_));
    current_ -= slide_count_;
  }
}

void OutputWindow::AfterAdd() {
  if (part_size_ > 0 && current_ - buffer_.get() >= part_size_) throw PartSizedInflate();
  // A Deflate64 copy can pass the write point by more than one slide.
  while (current_ >= write_point_) WriteOut(false);
}

void OutputWindow::AddLenDist(int32_t len, int32_t dist) {
  BR_CHECK(dist > 0 && dist <= current_ - buffer_.get(),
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
  const int64_t held = current_ - buffer_.get();
  return (test_only_ ? stream_pos_ : stream_->Position()) + held;
}

uint32_t OutputWindow::Checksum() {
  if (current_ != buffer_.get()) WriteOut(true);
  return checksum_.Value();
}

}  // namespace binrepack
