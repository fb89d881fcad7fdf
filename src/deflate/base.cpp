/*
 * Implements the codec's settings rules, the wording of its two public errors and a buffered log
 * writer. The settings keep a preset letter beside the tuning values it stands for: choosing a
 * preset writes all of them, while changing one by its setter marks the letter as no longer
 * matching. The logger collects bytes in a fixed buffer and passes them to its file when more room
 * is needed or when it is destroyed, so logged text may reach the file late.
 */
#include "deflate/base.h"

#include <algorithm>
#include <cstring>

namespace binrepack {

// DeflateHelper

void DeflateHelper::Assign(const DeflateHelper& helper) {
  // Fields are copied directly because the setters would replace the preset letter with '?' and
  // adjust values according to the order of the calls.
  ample_length_ = helper.ample_length_;
  chain_length_ = helper.chain_length_;
  log_file_ = helper.log_file_;
  max_lazy_ = helper.max_lazy_;
  on_progress_step_ = helper.on_progress_step_;
  options_ = helper.options_;
  part_size_ = helper.part_size_;
  stream_size_ = helper.stream_size_;
  window_size_ = helper.window_size_;
  zip_option_ = helper.zip_option_;
}

// An unchanged value returns early and so keeps the preset letter. The comparison uses the value
// before it is raised: with the field at 4, a request for 2 stores 4 again but still resets the
// letter.
void DeflateHelper::SetLength(int32_t& field, int32_t value) {
  if (value == field) return;
  // -1 means no limit; anything else below 4 is raised to 4.
  if (value != -1 && value < 4) value = 4;
  field = value;
  // '?' matches no preset, so a later SetPKZipOption with the former letter applies its values
  // again instead of returning early.
  zip_option_ = '?';
}

void DeflateHelper::SetAmpleLength(int32_t value) { SetLength(ample_length_, value); }
void DeflateHelper::SetChainLength(int32_t value) { SetLength(chain_length_, value); }
void DeflateHelper::SetMaxLazyLength(int32_t value) { SetLength(max_lazy_, value); }

void DeflateHelper::SetOptions(int32_t value) {
  if (value == options_) return;
  options_ = value;
  zip_option_ = '?';
}

// The sum is done in 64 bits so that values near the int32_t maximum cannot overflow. For example,
// 1000 becomes 1024, and 33000 becomes 33792, which is then replaced by 65536 with Deflate64 or
// 32768 without it.
void DeflateHelper::SetWindowSize(int32_t value) {
  if (value == window_size_) return;
  // Rounds a non-negative size up to a multiple of 1024 (division truncates toward zero).
  int64_t rounded = (static_cast<int64_t>(value) + 1023) / 1024 * 1024;
  // Reads the format bit as it is now, so set the options before asking for a window above 32768;
  // changing them later does not adjust the window.
  if (rounded > 32768) rounded = (options_ & kOptDeflate64) ? 65536 : 32768;
  window_size_ = static_cast<int32_t>(rounded);
}

void DeflateHelper::SetPKZipOption(char value) {
  if (value >= 'A' && value <= 'Z') value = static_cast<char>(value - 'A' + 'a');
  if (value == zip_option_) return;
  constexpr int32_t kBlockBits = kOptStored | kOptStatic | kOptDynamic;
  constexpr int32_t kLowFour = kBlockBits | kOptLazyMatch;
  // Writes the fields without the setters, which would set the letter to '?' again. Bits outside
  // the low four, such as the format and checksum choice, survive because each case starts from
  // options_.
  auto apply = [&](int32_t options, int32_t ample, int32_t chain, int32_t lazy) {
    options_ = options;
    ample_length_ = ample;
    chain_length_ = chain;
    max_lazy_ = lazy;
    zip_option_ = value;
  };
  switch (value) {
    case '0':
      // Clears the four low bits before setting the stored one: options 0x1F become 0x11, which
      // leaves stored blocks as the one permitted block type.
      apply((options_ & ~kLowFour) | kOptStored, 8, 32, 16);
      break;
    case '2':
      apply(options_ | kLowFour, 8, 32, 16);
      break;
    case 'f':
      apply(options_ | kBlockBits, 4, 32, 6);
      break;
    case 'n':
      apply(options_ | kLowFour, 16, 32, 24);
      break;
    case 's':
      apply(options_ | kBlockBits, 4, 4, 4);
      break;
    case 'x':
      apply(options_ | kLowFour, 64, 4096, 258);
      break;
    default:
      break;  // an unknown letter changes nothing
  }
}

// Exceptions

InflateError::InflateError(const std::string& message)
    : Error("Inflate error, possibly a corrupted compressed stream. (Internal cause: " + message +
            ")") {}

// The Raw tag selects the private constructor, which takes the text as it stands; the public one
// would wrap it in the "Internal cause" sentence.
InflateError InflateError::CreateUnknown(const std::string& message,
                                         const std::string& error_message) {
  return InflateError(Raw{}, message + ": " + error_message);
}

DeflateError::DeflateError(const std::string& message)
    : Error("Deflate error. (Internal cause: " + message + ")") {}

DeflateError DeflateError::CreateUnknown(const std::string& message,
                                         const std::string& error_message) {
  return DeflateError(Raw{}, message + ": " + error_message);
}

// Logger

Logger::Logger(const std::string& log_name) {
  BR_CHECK(!log_name.empty(), "Logger.Create: a filename must be provided for the logger");
  buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
  cur_pos_ = buffer_.get();
  stream_ = std::make_unique<FileStream>(log_name, FileMode::kCreate);
}

Logger::~Logger() {
  try {
    // The stream is still open here, as members are destroyed after this body. The catch is needed
    // because an exception leaving a destructor would end the program.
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
  // Counts the pending bytes too: with 4096 bytes in the file and 10 in the buffer the result is
  // 4106.
  return stream_->Position() + (cur_pos_ - buffer_.get());
}

bool Logger::WriteOutBuffer() {
  const int64_t pending = cur_pos_ - buffer_.get();
  if (pending == 0) return true;
  // A negative result counts as nothing written, so the pending bytes stay in place for another
  // try.
  const int64_t written = std::max<int64_t>(stream_->Write(buffer_.get(), pending), 0);
  if (written == pending) {
    cur_pos_ = buffer_.get();
    return true;
  }
  if (written > 0) {
    // Moves the unwritten rest to the front so that a retry neither repeats nor skips bytes: with
    // 60 of 100 written, 40 remain. The ranges can overlap, hence memmove.
    std::memmove(buffer_.get(), buffer_.get() + written, static_cast<size_t>(pending - written));
    cur_pos_ -= written;
  }
  return false;
}

// Returns the bytes taken into the buffer, which need not be in the file yet. With 4000 bytes
// pending, a write of 5000 copies 96, flushes, copies 4096, flushes and leaves 808 pending. A
// failed flush ends the call with a smaller count.
int64_t Logger::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint8_t* const end = buffer_.get() + kBufferSize;
  if (cur_pos_ == end && !WriteOutBuffer()) return 0;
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
