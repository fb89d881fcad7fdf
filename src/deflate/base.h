// The frame both halves of the codec share: settings, option bits, exceptions, the log
// writer, the checksums and the constant tables of the deflate format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// Option bits of DeflateHelper::Options().
constexpr int32_t kOptStored = 0x01;          // the compressor may write stored blocks
constexpr int32_t kOptStatic = 0x02;          // ... blocks with the fixed Huffman codes
constexpr int32_t kOptDynamic = 0x04;         // ... blocks with dynamic Huffman codes
constexpr int32_t kOptLazyMatch = 0x08;       // the compressor uses lazy matching
constexpr int32_t kOptDeflate64 = 0x10;       // Deflate64 variant of the format
constexpr int32_t kOptAdler32 = 0x20;         // checksum is Adler-32 (CRC-32 when clear)
constexpr int32_t kOptTestOnly = 0x40000000;  // inflate checks the stream but writes nothing

// Progress handler; receives the percentage of the source processed so far.
using ProgressStep = std::function<void(int32_t percent_done)>;

// The codec's settings object. Inflate and Deflate work on a private copy of it.
class DeflateHelper {
 public:
  DeflateHelper() = default;

  // Copies the settings field by field, without the setters' rules; the results
  // CompressedSize and NormalSize are kept.
  void Assign(const DeflateHelper& helper);

  int32_t AmpleLength() const { return ample_length_; }
  void SetAmpleLength(int32_t value);
  int32_t ChainLength() const { return chain_length_; }
  void SetChainLength(int32_t value);
  const std::string& LogFile() const { return log_file_; }
  void SetLogFile(const std::string& value) { log_file_ = value; }
  int32_t MaxLazyLength() const { return max_lazy_; }
  void SetMaxLazyLength(int32_t value);
  const ProgressStep& OnProgressStep() const { return on_progress_step_; }
  void SetOnProgressStep(ProgressStep value) { on_progress_step_ = std::move(value); }
  int32_t Options() const { return options_; }
  void SetOptions(int32_t value);
  // Stores Options the way Assign copies it, without the setter's rule: PKZipOption, and with
  // it the tuning, stays. For the bits that are no tuning (the format, the checksum).
  void AssignOptions(int32_t value) { options_ = value; }
  int64_t PartialSize() const { return part_size_; }
  void SetPartialSize(int64_t value) { part_size_ = value; }
  int64_t CompressedSize() const { return size_compressed_; }
  void SetCompressedSize(int64_t value) { size_compressed_ = value; }
  int64_t NormalSize() const { return size_normal_; }
  void SetNormalSize(int64_t value) { size_normal_ = value; }
  int64_t StreamSize() const { return stream_size_; }
  void SetStreamSize(int64_t value) { stream_size_ = value; }
  int32_t WindowSize() const { return window_size_; }
  void SetWindowSize(int32_t value);
  char PKZipOption() const { return zip_option_; }
  void SetPKZipOption(char value);

 private:
  // Applies the tuning rule of the three length setters.
  void SetLength(int32_t& field, int32_t value);

  int32_t ample_length_ = 8;
  int32_t chain_length_ = 32;
  std::string log_file_;
  int32_t max_lazy_ = 16;
  ProgressStep on_progress_step_;
  int32_t options_ = kOptStored | kOptStatic | kOptDynamic | kOptLazyMatch;
  int64_t part_size_ = 0;
  int64_t size_compressed_ = 0;
  int64_t size_normal_ = 0;
  int64_t stream_size_ = 0;
  int32_t window_size_ = 32768;
  char zip_option_ = 'n';
};

// Raised by Inflate for any internal inflate failure.
class InflateError : public Error {
 public:
  explicit InflateError(const std::string& message);
  static InflateError CreateUnknown(const std::string& message, const std::string& error_message);

 private:
  struct Raw {};
  InflateError(Raw, const std::string& message) : Error(message) {}
};

// Raised by Deflate for any internal deflate failure.
class DeflateError : public Error {
 public:
  explicit DeflateError(const std::string& message);
  static DeflateError CreateUnknown(const std::string& message, const std::string& error_message);

 private:
  struct Raw {};
  DeflateError(Raw, const std::string& message) : Error(message) {}
};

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

// Stops a codec call from a progress handler; Inflate returns 0.
class AbortProgress : public Error {
 public:
  AbortProgress() : Error("") {}
};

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

// The 256-entry table of the reflected CRC-32 (polynomial 0xEDB88320).
struct Crc32TableType {
  uint32_t values[256];
};
constexpr Crc32TableType MakeCrc32Table() {
  Crc32TableType table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table.values[n] = c;
  }
  return table;
}
inline constexpr Crc32TableType kCrc32TableData = MakeCrc32Table();
inline constexpr const uint32_t (&Crc32Table)[256] = kCrc32TableData.values;

// register = Crc32Table[(register ^ b) & 0xFF] ^ (register >> 8) for each byte; no start
// value and no final complement. A count of 0 or less changes nothing.
void Crc32Update(uint32_t& crc, const void* buffer, int32_t count);
// Adler-32 of the bytes, continuing from `adler`. A count of 0 or less changes nothing.
void Adler32Update(uint32_t& adler, const void* buffer, int32_t count);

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
