// VCDIFF deltas (RFC 3284) as xdelta3 writes and reads them: an application header with the
// two files' names, an Adler-32 of each window's target bytes, and LZMA as the secondary
// compressor of the windows' sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "io/stream.h"

namespace binrepack {

struct VcdiffCreateOptions {
  // The names written in the application header (without their folders).
  std::string source_name;
  std::string target_name;
  // LZMA on each window's sections where it makes them smaller.
  bool secondary = true;
  // Bytes of the target per window.
  int64_t window_size = int64_t{1} << 23;
};

struct VcdiffCreateReport {
  int64_t windows = 0;
  int64_t copied = 0;  // target bytes copied from the source
  int64_t added = 0;   // target bytes carried in the patch
};

// Writes to `patch` the delta that turns `source` into `target`, reading both from their
// positions 0 in a streamed way.
VcdiffCreateReport CreateVcdiff(Stream& source, Stream& target, Stream& patch,
                                const VcdiffCreateOptions& options);

// What a VCDIFF patch says about itself, read from its header and its windows' headers.
struct VcdiffInfo {
  std::string app_header;   // as stored ("target//source/" for xdelta3)
  std::string target_name;  // from the application header, when it has that form
  std::string source_name;
  int secondary = 0;  // the secondary compressor's id, 0 for none
  int64_t windows = 0;
  int64_t checked_windows = 0;  // windows carrying an Adler-32
  int64_t target_size = 0;
  int64_t source_needed = 0;  // the end of the last source byte any window reads
};

// Reads the header and walks every window (without decoding); raises PatchError on a patch
// that cannot be read.
VcdiffInfo ReadVcdiffInfo(Stream& patch);

struct VcdiffApplyReport {
  int64_t windows = 0;
  int64_t checked_windows = 0;
  int64_t output_size = 0;
};

// Applies `patch` to `source`, writing the result to `out` from its position. Each window's
// Adler-32 is checked as it is produced and a mismatch raises WrongCopyError at once; so does a
// window reading past the source's end. A patch whose windows carry no checksum raises
// NothingToCheckError before anything is written, unless `force`.
VcdiffApplyReport ApplyVcdiff(Stream& patch, Stream& source, Stream& out, bool force);

// True when `head` (the first bytes of a file) starts like a VCDIFF patch.
bool LooksLikeVcdiff(const uint8_t* head, size_t size);

}  // namespace binrepack
