// Memory of one compressor call is fixed: the number of allocations does not grow with the
// input (no allocation per block, per byte or per symbol).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "deflate/codec.h"
#include "io/stream.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* CountedAllocate(size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return CountedAllocate(size); }
void* operator new[](size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace binrepack {
namespace {

// Image-like bytes with matches near and far, so that every block kind is chosen somewhere.
std::vector<uint8_t> Input(size_t size) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) {
    const size_t row = i / 512;
    data[i] = static_cast<uint8_t>(((i % 512) / 8 + row * 3) ^ (random() % 7 == 0 ? random() : 0));
  }
  return data;
}

// Allocations made by one DeflateDefault call over `size` bytes; checks the round trip too.
long DeflateAllocations(size_t size) {
  const std::vector<uint8_t> input = Input(size);
  MemoryView source(input.data(), static_cast<int64_t>(input.size()));
  MemoryStream packed;
  packed.Reserve(static_cast<int64_t>(size) +
                 65536);  // the destination's own growth is not counted
  allocations = 0;
  counting = true;
  DeflateDefault(source, packed);
  counting = false;
  const long count = allocations;

  MemoryView compressed(packed.Data(), packed.Size());
  MemoryStream output;
  InflateDefault(compressed, output);
  EXPECT_EQ(output.Bytes(), input);
  return count;
}

TEST(CodecMemory, DeflateAllocatesNothingPerBlock) {
  DeflateAllocations(1000);  // the shared tables are built once, outside the counts
  // From one block to well over a hundred blocks and window slides: the same few buffers.
  const long one_block = DeflateAllocations(64 * 1024);
  for (size_t kib : {1024, 6144, 16384}) {
    const long count = DeflateAllocations(kib * 1024);
    EXPECT_LE(count, one_block + 8) << kib << " KiB";
  }
  EXPECT_LT(one_block, 32);
}

}  // namespace
}  // namespace binrepack
