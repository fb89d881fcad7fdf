/*
 * Serves reads at arbitrary offsets of a stream from a small set of cached blocks, and computes
 * Adler-32 sums. Read copies a range piece by piece through Span, and Span turns a position into a
 * place inside the block that Fetch finds or loads. The blocks share one clock that stamps their
 * uses, so the one idle longest is replaced.
 */
#include "patch/block_reader.h"

#include <algorithm>
#include <cstring>

#include "io/error.h"

namespace binrepack {

BlockReader::BlockReader(Stream& stream, int64_t size, int64_t block_size, int blocks)
    : stream_(stream), size_(size), block_size_(block_size), blocks_(static_cast<size_t>(blocks)) {}

BlockReader::Block& BlockReader::Fetch(int64_t start) {
  Block* oldest = &blocks_.front();
  for (Block& block : blocks_) {
    // An empty slot holds -1, which no real start equals.
    if (block.start == start) {
      block.used = ++clock_;
      return block;
    }
    if (block.used < oldest->used) oldest = &block;
  }
  const int64_t length = std::min(block_size_, size_ - start);
  oldest->bytes.resize(static_cast<size_t>(length));
  // The slot is marked empty during the refill: if the seek or the read throws, half-read bytes
  // cannot later pass for a cached block.
  oldest->start = -1;
  stream_.SetPosition(start);
  stream_.ReadExact(oldest->bytes.data(), length);
  oldest->start = start;
  oldest->used = ++clock_;
  return *oldest;
}

const uint8_t* BlockReader::Span(int64_t position, int64_t& available) {
  BR_CHECK(position >= 0 && position < size_, "block read inside the stream");
  // Blocks start at multiples of the block size. With 65536-byte blocks, position 70000 falls in
  // the block at 65536, 4464 bytes in, leaving 61072 available.
  const int64_t start = position - position % block_size_;
  Block& block = Fetch(start);
  available = static_cast<int64_t>(block.bytes.size()) - (position - start);
  return block.bytes.data() + (position - start);
}

void BlockReader::Read(int64_t position, uint8_t* out, int64_t count) {
  // Comparing with size_ - position avoids the overflow that position + count could cause.
  BR_CHECK(position >= 0 && count >= 0 && count <= size_ - position,
           "block read inside the stream");
  while (count > 0) {
    int64_t available = 0;
    const uint8_t* span = Span(position, available);
    const int64_t take = std::min(available, count);
    std::memcpy(out, span, static_cast<size_t>(take));
    out += take;
    position += take;
    count -= take;
  }
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t count) {
  constexpr uint32_t kBase = 65521;
  // 5552 bytes is the most that can be summed before the 32-bit sums must be reduced.
  constexpr size_t kRun = 5552;
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  while (count > 0) {
    size_t run = std::min(count, kRun);
    count -= run;
    // Sixteen bytes at a time: b gains 16 times a, then each byte weighted by its distance
    // from the end of the group.
    while (run >= 16) {
      uint32_t sum = 0, weighted = 0;
      for (int k = 0; k < 16; ++k) {
        sum += data[k];
        weighted += static_cast<uint32_t>(16 - k) * data[k];
      }
      b += 16 * a + weighted;
      a += sum;
      data += 16;
      run -= 16;
    }
    for (; run > 0; --run) {
      a += *data++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return (b << 16) | a;
}

}  // namespace binrepack
