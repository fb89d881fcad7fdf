// Streams over what can only be read or written in order: pipes, terminals, devices, standard
// input and output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "io/stream.h"

namespace binrepack {

// A pipe, terminal or device, read or written in order. Position() is the count of bytes moved
// so far; the only seek allowed is one to where the stream stands, so Position() works and
// nothing is ever written out of order.
class SequentialFile final : public Stream {
 public:
  enum class Access { kRead, kWrite };

  // Opens `path` for reading or for writing; for writing the file is neither created nor cut
  // (a FIFO waits here for its reader, as it does for any writer).
  SequentialFile(const std::filesystem::path& path, Access access);
  // Standard input (kRead) or standard output (kWrite); the descriptor stays open afterwards.
  static std::unique_ptr<SequentialFile> Standard(Access access);
  ~SequentialFile() override;

  // One system call: returns what the pipe or device has now (0 at its end).
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;

 private:
  SequentialFile(int fd, bool owned, Access access) : fd_(fd), owned_(owned), access_(access) {}

  int fd_ = -1;
  bool owned_ = true;
  Access access_;
  int64_t position_ = 0;
};

// A source that can only be read in order (usually a SequentialFile), offered as a stream that
// can go back. The last bytes read stay in memory (up to `memory_limit`), so a reader may return
// to any of them. A seek forward, or to the end (which Size() does), reads what lies between and
// keeps all of it, in memory up to the limit and beyond it in an unnamed temporary file, so that
// the reader can come back to where it was. Going back further than what is kept is refused.
class LookBackStream final : public Stream {
 public:
  static constexpr int64_t kDefaultMemoryLimit = int64_t{4} << 20;

  explicit LookBackStream(std::unique_ptr<Stream> source,
                          int64_t memory_limit = kDefaultMemoryLimit);
  ~LookBackStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // Writing raises StreamWriteError.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;

  // The first byte a seek may still go back to.
  int64_t KeptFrom() const { return keep_start_; }
  // Bytes moved to the temporary file so far.
  int64_t SpilledBytes() const { return spilled_; }

 private:
  // Reads once from the source into memory; returns the count (0 at the source's end).
  int64_t Pull();
  // Makes room for `count` more bytes in memory: drops the oldest bytes when they lie behind
  // the position, else moves them to the temporary file.
  void MakeRoom(int64_t count);
  void Spill(int64_t count);
  // Copies kept bytes from `offset` on.
  void CopyOut(int64_t offset, uint8_t* out, int64_t count);
  void ReadToEnd();

  std::unique_ptr<Stream> source_;
  bool source_ended_ = false;
  int64_t capacity_;                 // of the ring
  std::unique_ptr<uint8_t[]> ring_;  // byte at offset o lives at ring_[o % capacity_]
  std::unique_ptr<uint8_t[]> chunk_;
  int64_t position_ = 0;
  int64_t end_ = 0;          // bytes taken from the source
  int64_t memory_from_ = 0;  // the ring holds [memory_from_, end_)
  int64_t keep_start_ = 0;   // kept: [keep_start_, end_)
  int spill_fd_ = -1;        // holds [keep_start_, memory_from_) from offset 0 on
  int64_t spilled_ = 0;
};

}  // namespace binrepack
