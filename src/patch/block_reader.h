// Random reads of a large stream through a few cached blocks: the source of a patch being
// applied or made, read where the patch points, in bounded memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/stream.h"

namespace binrepack {

class BlockReader {
 public:
  // Keeps at most `blocks` blocks of `block_size` bytes.
  BlockReader(Stream& stream, int64_t size, int64_t block_size = int64_t{1} << 20, int blocks = 16);

  int64_t Size() const { return size_; }
  // Copies [position, position + count) to `out`; the range must lie inside the stream.
  void Read(int64_t position, uint8_t* out, int64_t count);
  // The bytes from `position` to the end of their block (at least one byte, position < Size()),
  // valid until the next call.
  const uint8_t* Span(int64_t position, int64_t& available);

 private:
  struct Block {
    int64_t start = -1;
    uint64_t used = 0;
    std::vector<uint8_t> bytes;
  };
  Stream& stream_;
  int64_t size_;
  int64_t block_size_;
  std::vector<Block> blocks_;
  uint64_t clock_ = 0;

  Block& Fetch(int64_t start);
};

// Adler-32 (RFC 1950) of `count` bytes, continuing from `adler` (1 for a fresh sum).
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t count);

}  // namespace binrepack
