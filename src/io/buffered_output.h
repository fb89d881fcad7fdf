// A write-only stream that gathers what is written and passes it on in large pieces: a file that
// fits the buffer is written with one system call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/stream_section.h"

namespace binrepack {

class BufferedOutput final : public WriteOnlyStream {
 public:
  // Holds at most `capacity` bytes (at least 1) before passing them on to `output`, in
  // `storage`, which grows only as far as it is filled and may be kept for the next file.
  BufferedOutput(Stream& output, size_t capacity, std::vector<uint8_t>& storage)
      : output_(output), capacity_(std::max<size_t>(1, capacity)), buffer_(storage) {
    buffer_.clear();
  }
  explicit BufferedOutput(Stream& output, size_t capacity)
      : BufferedOutput(output, capacity, own_) {}

  int64_t Write(const void* data, int64_t count) override {
    if (count <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    auto n = static_cast<size_t>(count);
    if (buffer_.size() + n > capacity_) {
      Flush();
      // A piece as large as the buffer goes straight on.
      if (n >= capacity_) {
        output_.WriteExact(bytes, count);
        written_ += count;
        return count;
      }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + n);
    written_ += count;
    return count;
  }

  // Passes on what is gathered; the caller flushes before it closes the output.
  void Flush() {
    if (buffer_.empty()) return;
    output_.WriteExact(buffer_.data(), static_cast<int64_t>(buffer_.size()));
    buffer_.clear();
  }

 private:
  std::vector<uint8_t> own_;
  Stream& output_;
  size_t capacity_;
  std::vector<uint8_t>& buffer_;
};

}  // namespace binrepack
