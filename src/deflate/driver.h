// The compressor's entry points: raw deflate (or Deflate64) data from a byte stream.
#pragma once

#include <cstdint>

#include "deflate/base.h"
#include "io/stream.h"

namespace binrepack {

// Compresses every byte of `source` from its position to its end into raw deflate data at
// the position of `destination`; returns the checksum of the bytes read (CRC-32 unless
// `helper` asks for Adler-32). With a helper, its NormalSize and CompressedSize receive
// the bytes read and written. Failures of the compressor raise DeflateError.
uint32_t Deflate(Stream& source, Stream& destination, DeflateHelper* helper);
// Deflate with the default settings.
uint32_t DeflateDefault(Stream& source, Stream& destination);

// The LZ77 compressor with lazy matching; `helper` is the run's private settings.
uint32_t DeflateStaticDynamic(bool static_only, bool choose_by_size, Stream& source,
                              Stream& destination, DeflateHelper& helper, Logger* log);
// Writes the source as stored blocks only.
uint32_t DeflateStoredBlocks(Stream& source, Stream& destination, DeflateHelper& helper,
                             Logger* log);

}  // namespace binrepack
