// The codec's face: everything a layer above uses of the raw deflate (and Deflate64)
// codec. The settings object with its option bits, the progress handler, the two errors a
// call raises, and the four entry points. Nothing else of src/deflate is for other layers.
#pragma once

#include <cstdint>
#include <functional>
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

// Stops a codec call from a progress handler; Inflate returns 0.
class AbortProgress : public Error {
 public:
  AbortProgress() : Error("") {}
};

// Decodes one raw deflate stream up to and including its final block. The source is left
// just after the last byte from which a bit was consumed; the destination receives the
// decoded bytes (on a failure, everything decoded up to it). Returns the CRC-32 of the
// output (Adler-32 with kOptAdler32), or 0 after a partial-size stop or an abort.
// `helper` may be null (the defaults); when given, its settings are read and
// CompressedSize and NormalSize are written back. Data errors raise InflateError.
uint32_t Inflate(Stream& source, Stream& destination, DeflateHelper* helper);

// Inflate with the default settings.
uint32_t InflateDefault(Stream& source, Stream& destination);

// Compresses every byte of `source` from its position to its end into raw deflate data at
// the position of `destination`; returns the checksum of the bytes read (CRC-32 unless
// `helper` asks for Adler-32). With a helper, its NormalSize and CompressedSize receive
// the bytes read and written. Failures of the compressor raise DeflateError.
uint32_t Deflate(Stream& source, Stream& destination, DeflateHelper* helper);

// Deflate with the default settings.
uint32_t DeflateDefault(Stream& source, Stream& destination);

}  // namespace binrepack
