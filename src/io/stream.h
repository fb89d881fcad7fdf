// Byte streams: the one interface the codec and the archive code read and write through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_buffer.h"

namespace binrepack {

enum class SeekOrigin { kBeginning, kCurrent, kEnd };

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream() = default;

  // Reads up to `count` bytes; returns the count delivered (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to `count` bytes; returns the count written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position from the beginning.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

  virtual int64_t Size();
  // Cuts or extends the stream; an extension reads as zeros.
  virtual void SetSize(int64_t size);

  int64_t Position() { return Seek(0, SeekOrigin::kCurrent); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::kBeginning); }

  // Reads exactly `count` bytes or raises StreamReadError.
  void ReadExact(void* buffer, int64_t count);
  // Writes exactly `count` bytes or raises StreamWriteError.
  void WriteExact(const void* buffer, int64_t count);
  // Copies exactly `count` bytes from the source's position to this one's.
  void CopyFrom(Stream& source, int64_t count);
};

// How a file is opened. "Shared" modes let other programs read and write the
// file meanwhile; exclusive ones do not (advisory where the system has no such rule).
enum class FileMode {
  kOpenReadShared,       // existing file, reading
  kOpenReadWriteShared,  // existing file, reading and writing
  kOpenReadExclusive,    // existing file, reading; others may read it but not write it
  kCreate,               // created or replaced, reading and writing, no sharing
};

// A file opened by name. Its methods are those of DescriptorStream (io/descriptor_stream.h): a
// failure of the system raises StreamReadFailure or StreamWriteFailure with the system's reason.
class FileStream final : public Stream {
 public:
  FileStream(const std::string& file_name, FileMode mode);
  ~FileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // Reads up to `count` bytes from `position` without moving the stream's position; several
  // threads may read one file this way at once. Returns the count delivered (0 at the end).
  int64_t ReadAt(int64_t position, void* buffer, int64_t count);

  // Forces written data to the disk; raises StreamWriteFailure on failure.
  void Sync();
  const std::string& FileName() const { return file_name_; }
  int Descriptor() const { return fd_; }

  // Which file was opened and its length then, from the one look the opening takes anyway
  // (device and inode are 0 where the system has none).
  struct Opened {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
  };
  const Opened& WhenOpened() const { return opened_; }

 private:
  std::string file_name_;
  int fd_ = -1;
  Opened opened_;
};

// A stream in memory that grows as it is written; a write past the end fills the gap with zeros.
class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(const std::vector<uint8_t>& data) : data_(data) {}
  explicit MemoryStream(ByteBuffer data) : data_(std::move(data)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override;

  const uint8_t* Data() const { return data_.data(); }
  uint8_t* Data() { return data_.data(); }
  const ByteBuffer& Bytes() const { return data_; }
  ByteBuffer TakeBytes();
  // Keeps the allocation for reuse; empties the stream and rewinds it.
  void Clear();
  void Reserve(int64_t capacity) { data_.reserve(static_cast<size_t>(capacity)); }
  // Bytes the stream can hold without moving its data (SetSize up to this keeps Data()).
  int64_t Capacity() const { return static_cast<int64_t>(data_.capacity()); }
  // SetSize, but an extension is left unset rather than zeroed: for a writer that stores every
  // byte of it through Data() before anything reads it, or cuts the stream back first.
  void SetSizeForOverwrite(int64_t size);

 private:
  ByteBuffer data_;
  int64_t position_ = 0;
};

// A read-only stream over a buffer it does not own; writing raises StreamWriteError.
class MemoryView final : public Stream {
 public:
  MemoryView(const void* data, int64_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t size) override;

  const uint8_t* Data() const { return data_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t position_ = 0;
};

}  // namespace binrepack
