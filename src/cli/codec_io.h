// What the inflate and deflate commands share: their source, their output, the same-file check,
// the summary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/safe_replace.h"
#include "io/sequential_stream.h"
#include "io/stream.h"

namespace binrepack::cli {

// IN of a codec command: "-" is standard input; a regular file is read where it lies; anything
// else (a pipe, a device, a terminal) is read as it comes, with what the codec goes back to kept
// in memory (see LookBackStream).
std::unique_ptr<Stream> OpenCodecSource(const std::string& name);

// Refuses IN and OUT naming one file.
void RefuseSameFile(const std::string& in, const std::string& out);

// OUT of a codec command. A regular file (a symbolic link counts as its target), or a name that
// does not exist yet, is written into a temporary file beside it that takes its place only on
// success, keeping its permissions; a failure leaves it exactly as it was. Anything else
// (standard output as "-", a pipe, a FIFO, a device) is written in order and never removed.
class CodecOutput {
 public:
  // Refuses, before anything is read or written, an OUT that is a folder, that the user may not
  // write, or whose folder does not allow the replacement.
  explicit CodecOutput(std::string name);
  ~CodecOutput();
  CodecOutput(const CodecOutput&) = delete;
  CodecOutput& operator=(const CodecOutput&) = delete;

  // Opens OUT for writing (a FIFO waits here for its reader).
  Stream& Open();
  // After success: puts the new file in its place.
  void Commit();
  // Whether OUT is written in order (standard output, a pipe, a device) rather than into a
  // new file that can be read back before it takes OUT's place.
  bool InOrder() const { return in_order_; }

 private:
  std::string name_;
  bool in_order_ = false;
  std::unique_ptr<SafeReplace> replace_;
  std::unique_ptr<SequentialFile> sequential_;
};

// The -v line on standard error: "crc32 0x0123ABCD, 1000 bytes in, 500 bytes out".
void PrintCodecSummary(uint32_t checksum, bool adler32, int64_t bytes_in, int64_t bytes_out);

}  // namespace binrepack::cli
