// The decompressor: one raw deflate (or Deflate64) stream from a source stream's position
// to a destination stream's position.
#pragma once

#include <cstdint>

#include "deflate/base.h"

namespace binrepack {

// Decodes one raw deflate stream up to and including its final block. The source is left
// just after the last byte from which a bit was consumed; the destination receives the
// decoded bytes (on a failure, everything decoded up to it). Returns the CRC-32 of the
// output (Adler-32 with kOptAdler32), or 0 after a partial-size stop or an abort.
// `helper` may be null (the defaults); when given, its settings are read and
// CompressedSize and NormalSize are written back. Data errors raise InflateError.
uint32_t Inflate(Stream& source, Stream& destination, DeflateHelper* helper);

// Inflate with the default settings.
uint32_t InflateDefault(Stream& source, Stream& destination);

}  // namespace binrepack
