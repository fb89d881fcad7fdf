// A destination for the compressor that passes every byte on to the real one and decodes the
// same bytes at once on a second thread: the check of a stream that cannot be read back once
// written (standard output, a pipe), in bounded memory whatever its length.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/stream.h"

namespace binrepack {

class DecodingCheck final : public Stream {
 public:
  // Writes go on to `target`; the decoder reads them with the format bits of `options`
  // (kOptDeflate64, kOptAdler32).
  DecodingCheck(Stream& target, int32_t options);
  ~DecodingCheck() override;
  DecodingCheck(const DecodingCheck&) = delete;
  DecodingCheck& operator=(const DecodingCheck&) = delete;

  int64_t Read(void*, int64_t) override;
  int64_t Write(const void* data, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return written_; }

  // After the compressor's last write: whether what was written is one complete stream, with
  // nothing after it, that decodes to `size` bytes of checksum `checksum`.
  bool Matches(uint64_t size, uint32_t checksum);

 private:
  // The decoder's side: a stream of what was written, read as it comes.
  class Channel;
  void Decode();
  void Finish();

  Stream& target_;
  int32_t options_;
  int64_t written_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint8_t> ring_;
  size_t head_ = 0;         // where the next byte is read
  size_t held_ = 0;         // bytes written and not yet read
  bool closed_ = false;     // the writer has finished
  bool abandoned_ = false;  // the decoder has stopped: further bytes are not waited for
  int64_t taken_ = 0;       // bytes the decoder has read

  bool decoded_ = false;  // the decoder reached the stream's end without an error
  uint32_t checksum_ = 0;
  int64_t decoded_size_ = 0;
  int64_t stream_size_ = 0;     // where the decoder found the stream's end
  std::exception_ptr failure_;  // anything but a data error, raised again by Matches
  std::thread decoder_;
  bool finished_ = false;
};

}  // namespace binrepack
