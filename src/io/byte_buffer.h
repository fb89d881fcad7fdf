// A byte vector whose growth leaves the new bytes unset, for buffers that are written in full
// before they are read (decoded output, a file read whole): it saves the pass that fills them
// with zeros first. Zeros are asked for explicitly: resize(n, 0).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace binrepack {

// An allocator that default-initialises: new bytes are left as they are.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  DefaultInitAllocator() noexcept = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Converts to (copies into) and compares with a std::vector<uint8_t>, so that code holding
// plain byte vectors can take one as it is.
class ByteBuffer : public std::vector<uint8_t, DefaultInitAllocator<uint8_t>> {
 public:
  using Base = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;
  using Base::Base;
  ByteBuffer() = default;
  explicit ByteBuffer(const std::vector<uint8_t>& bytes) : Base(bytes.begin(), bytes.end()) {}

  operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
  friend bool operator==(const ByteBuffer& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
};

}  // namespace binrepack
