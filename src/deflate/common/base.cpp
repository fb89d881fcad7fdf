/*
 * Collects log bytes in a fixed buffer and passes them to a file that the constructor creates.
 * Write fills the buffer and calls WriteOutBuffer only when more bytes arrive than fit; the
 * destructor sends what is left. The bytes between buffer_ and cur_pos_ are those the file still
 * lacks, and WriteOutBuffer keeps them in order when the file takes only part.
 */
#include "deflate/common/base.h"

#include <algorithm>
#include <cstring>

namespace binrepack {

// Logger

Logger::Logger(const std::string& log_name) {
  BR_CHECK(!log_name.empty(), "Logger.Create: a filename must be provided for the logger");
  buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
  cur_pos_ = buffer_.get();
  stream_ = std::make_unique<FileStream>(log_name, FileMode::kCreate);
}

Logger::~Logger() {
  try {
    WriteOutBuffer();
  } catch (...) {
    // A destructor cannot report; what could not be written is lost.
  }
}

int64_t Logger::Read(void*, int64_t) {
  BR_CHECK(false, "Logger.Read: loggers are write-only, no reading allowed");
  return 0;
}

int64_t Logger::Seek(int64_t offset, SeekOrigin origin) {
  BR_CHECK(offset == 0 && (origin == SeekOrigin::kCurrent || origin == SeekOrigin::kEnd),
           "Logger.Seek: loggers are write-only, no seeking allowed");
  // Bytes still pending count as written, so the result does not depend on when the buffer was
  // last emptied.
  return stream_->Position() + (cur_pos_ - buffer_.get());
}

bool Logger::WriteOutBuffer() {
  const int64_t pending = cur_pos_ - buffer_.get();
  if (pending == 0) return true;
  const int64_t written = std::max<int64_t>(stream_->Write(buffer_.get(), pending), 0);
  if (written == pending) {
    cur_pos_ = buffer_.get();
    return true;
  }
  // A partial write keeps the rest at the front for the next attempt: with 4096 pending and 1000
  // written, 3096 bytes move down.
  if (written > 0) {
    std::memmove(buffer_.get(), buffer_.get() + written, static_cast<size_t>(pending - written));
    cur_pos_ -= written;
  }
  return false;
}

int64_t Logger::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint8_t* const end = buffer_.get() + kBufferSize;
  if (cur_pos_ == end && !WriteOutBuffer()) return 0;
  // Of 5000 bytes given to an empty buffer, 4096 are copied and written out, and 904 stay pending.
  int64_t n = std::min<int64_t>(count, end - cur_pos_);
  std::memcpy(cur_pos_, in, static_cast<size_t>(n));
  cur_pos_ += n;
  int64_t accepted = n;
  while (accepted < count) {
    if (!WriteOutBuffer()) return accepted;
    // The buffer may still hold an unwritten rest only after a failure, so it is empty here.
    n = std::min<int64_t>(count - accepted, kBufferSize);
    std::memcpy(buffer_.get(), in + accepted, static_cast<size_t>(n));
    cur_pos_ = buffer_.get() + n;
    accepted += n;
  }
  return accepted;
}

void Logger::WriteStr(const std::string& s) {
  if (!s.empty()) WriteExact(s.data(), static_cast<int64_t>(s.size()));
}

void Logger::WriteLine(const std::string& s) {
  WriteStr(s);
  WriteStr(line_delim_ == LineDelimiter::kCRLF ? "\r\n" : "\n");
}

}  // namespace binrepack
