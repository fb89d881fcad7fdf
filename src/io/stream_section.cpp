#include "io/stream_section.h"

#include <algorithm>

#include "io/error.h"

namespace binrepack {

int64_t Section::Write(const void*, int64_t) { throw StreamWriteError(); }

int64_t Section::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = 0;
  if (origin == SeekOrigin::kCurrent) base = position_;
  if (origin == SeekOrigin::kEnd) base = size_;
  if (base + offset < 0) throw Error("Invalid stream position");
  position_ = base + offset;
  return position_;
}

int64_t StreamSection::Read(void* buffer, int64_t count) {
  const int64_t n = Readable(count);
  if (n == 0) return 0;
  base_.SetPosition(offset_ + position_);
  const int64_t got = base_.Read(buffer, n);
  if (got > 0) position_ += got;
  return got;
}

int64_t FileSection::Read(void* buffer, int64_t count) {
  const int64_t n = Readable(count);
  if (n == 0) return 0;
  const int64_t got = file_.ReadAt(offset_ + position_, buffer, n);
  position_ += got;
  return got;
}

}  // namespace binrepack
