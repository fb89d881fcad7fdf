// Views of another stream: read-only views of part of it, and the base of the streams that are
// only written in order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// What the two views below share: `size` bytes from `offset` of something else, read from
// their own position, which a seek moves anywhere from 0 on (a seek before the beginning raises
// Error). Reads past the end deliver nothing; writing raises StreamWriteError.
class Section : public Stream {
 public:
  int64_t Write(const void* buffer, int64_t count) final;
  int64_t Seek(int64_t offset, SeekOrigin origin) final;
  int64_t Size() final { return size_; }

 protected:
  Section(int64_t offset, int64_t size) : offset_(offset), size_(size) {}
  // The bytes that a read of `count` may take from the position on (0 at or past the end).
  int64_t Readable(int64_t count) const {
    return count <= 0 || position_ >= size_ ? 0 : std::min(count, size_ - position_);
  }

  int64_t offset_;
  int64_t size_;
  int64_t position_ = 0;
};

// A stream over `size` bytes of `base` from `offset`, for reading them in place (an entry's data
// in its archive, what the codec wrote). Moves the base stream's position.
class StreamSection final : public Section {
 public:
  StreamSection(Stream& base, int64_t offset, int64_t size) : Section(offset, size), base_(base) {}
  int64_t Read(void* buffer, int64_t count) override;

 private:
  Stream& base_;
};

// A stream over `size` bytes of a file from `offset`, read with positional reads: the file's
// own position does not move, so several threads may each read a section of one file at once.
class FileSection final : public Section {
 public:
  FileSection(FileStream& file, int64_t offset, int64_t size)
      : Section(offset, size), file_(file) {}
  int64_t Read(void* buffer, int64_t count) override;

 private:
  FileStream& file_;
};

// A stream only written, in order, that tells how much was written: a destination of the codec,
// which asks it for nothing but its position. Reading or resizing raises StreamReadError or
// StreamWriteError, any other seek Error.
class WriteOnlyStream : public Stream {
 public:
  int64_t Read(void*, int64_t) final { throw StreamReadError(); }
  int64_t Seek(int64_t offset, SeekOrigin origin) final {
    if (offset == 0 && origin == SeekOrigin::kCurrent) return written_;
    throw Error("Invalid stream position");
  }
  int64_t Size() final { return written_; }
  void SetSize(int64_t) final { throw StreamWriteError(); }

 protected:
  // Bytes taken so far; the writer counts them.
  int64_t written_ = 0;
};

}  // namespace binrepack
