// What the inflate and deflate commands share: their source, the same-file check, the summary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/stream.h"

namespace binrepack::cli {

// IN of a codec command: "-" is standard input; a regular file is read where it lies; anything
// else that opens (a pipe, a terminal) is read to its end first, since the codec positions its
// source.
std::unique_ptr<Stream> OpenCodecSource(const std::string& name);

// Refuses IN and OUT naming one file: creating OUT would empty IN before it is read.
void RefuseSameFile(const std::string& in, const std::string& out);

// The -v line on standard error: "crc32 0x0123ABCD, 1000 bytes in, 500 bytes out".
void PrintCodecSummary(uint32_t checksum, bool adler32, int64_t bytes_in, int64_t bytes_out);

}  // namespace binrepack::cli
