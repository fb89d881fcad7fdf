// Counts the bytes held through operator new, for the benchmarks' memory figures. Kept in its
// own source file so that no caller inlines these operators.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "codec/corpus.h"

namespace {

std::atomic<int64_t> current_bytes{0};
std::atomic<int64_t> peak_bytes{0};

// Each block carries its requested size in a 16-byte header, so that the figures are the
// bytes asked for, whatever the allocator rounds them to.
constexpr size_t kHeader = 16;

void* Allocate(size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!raw) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(raw) = size;
  const int64_t now = current_bytes += static_cast<int64_t>(size);
  int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return raw + kHeader;
}

void Release(void* p) {
  if (!p) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  current_bytes -= static_cast<int64_t>(*reinterpret_cast<size_t*>(raw));
  std::free(raw);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace binrepack::bench {

int64_t PeakAllocation() { return peak_bytes.load(); }
void ResetPeakAllocation() { peak_bytes.store(current_bytes.load()); }

}  // namespace binrepack::bench
