// What both halves of the codec share inside the codec: the internal exceptions, the log
// writer, the progress percentage and the constant tables of the deflate format. The
// settings, option bits and public errors are in deflate/codec.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "deflate/codec.h"
#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// Data errors inside the decoder; Inflate turns them into InflateError.
class InternalInflateError : public Error {
 public:
  explicit InternalInflateError(const std::string& message) : Error(message) {}
};

// Failures inside the compressor; Deflate turns them into DeflateError.
class InternalDeflateError : public Error {
 public:
  explicit InternalDeflateError(const std::string& message) : Error(message) {}
};

// Raised by the output window when PartialSize bytes were produced; Inflate returns 0.
class PartSizedInflate : public Error {
 public:
  PartSizedInflate() : Error("") {}
};

// The percentage of `total` that `done` is, rounded to the nearest (halves to even), for the
// progress handler; `total` must be positive.
inline int32_t ProgressPercent(int64_t done, int64_t total) {
  return static_cast<int32_t>(
      std::nearbyint(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
}

enum class LineDelimiter { kCRLF, kLF };

// Write-only log file with a 4096-byte buffer.
class Logger final : public Stream {
 public:
  static constexpr int kBufferSize = 4096;

  explicit Logger(const std::string& log_name);
  ~Logger() override;

  // Always fails its internal check: a logger is write-only.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Only Seek(0, kCurrent) and Seek(0, kEnd) are allowed: they return the logical size.
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  void WriteStr(const std::string& s);
  void WriteLine(const std::string& s);

  LineDelimiter GetLineDelimiter() const { return line_delim_; }
  void SetLineDelimiter(LineDelimiter value) { line_delim_ = value; }

 private:
  // Writes the pending bytes to the file; false when not all of them were written.
  bool WriteOutBuffer();

  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* cur_pos_ = nullptr;
  LineDelimiter line_delim_ = LineDelimiter::kCRLF;
  std::unique_ptr<FileStream> stream_;
};

// Base lengths of symbols 257 to 285; 285 holds the Deflate64 base 3 (plain deflate: 258).
inline constexpr uint16_t LengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                            15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                            67, 83, 99, 115, 131, 163, 195, 227, 3};
// Extra bits of symbols 257 to 287; 285 holds the Deflate64 count 16 (plain deflate: 0);
// 286 and 287 are not valid symbols.
inline constexpr uint8_t LengthExtraBits[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2, 2,
                                                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
// Base distances of symbols 0 to 31; 30 and 31 exist in Deflate64 only.
inline constexpr uint16_t DistanceBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                              17,   25,   33,   49,    65,    97,    129,   193,
                                              257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                              4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr uint8_t DistanceExtraBits[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                  4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                  10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Order of the code-length code lengths in a dynamic block header.
inline constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

}  // namespace binrepack
