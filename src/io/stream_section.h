// Views of another stream: read-only views of part of it, and the base of the streams that are
// only written in order.
#pragma once

#include <cstdint>

#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// A stream over `size` bytes of `base` from `offset`, for reading them in place (an entry's data
// in its archive, what the codec wrote). Reads past the section's end deliver nothing; a seek
// before its beginning raises Error. Moves the base stream's position.
class StreamSection final : public Stream {
 public:
  StreamSection(Stream& base, int64_t offset, int64_t size)
      : base_(base), offset_(offset), size_(size) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return size_; }

 private:
  Stream& base_;
  int64_t offset_;
  int64_t size_;
  int64_t position_ = 0;
};

// A stream over `size` bytes of a file from `offset`, read with positional reads: the file's
// own position does not move, so several threads may each read a section of one file at once.
// Reads past the section's end deliver nothing.
class FileSection final : public Stream {
 public:
  FileSection(FileStream& file, int64_t offset, int64_t size)
      : file_(file), offset_(offset), size_(size) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return size_; }

 private:
  FileStream& file_;
  int64_t offset_;
  int64_t size_;
  int64_t position_ = 0;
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
