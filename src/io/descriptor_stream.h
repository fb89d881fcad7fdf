// A file stream over a descriptor the caller opened in a way FileStream has no mode for (an
// unnamed temporary file, a file created exclusively without following links), and the stream
// errors that carry the system's reason.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// "Stream write error" followed by the system's reason, e.g. "(No space left on device)".
class StreamWriteFailure : public StreamWriteError {
 public:
  // `error` is the system's error number; its text is the reason.
  explicit StreamWriteFailure(int error)
      : text_("Stream write error (" + std::string(std::strerror(error)) + ")"), error_(error) {}
  const char* what() const noexcept override { return text_.c_str(); }
  // The disk (or the user's share of it) is full.
  bool DiskFull() const {
#ifdef EDQUOT
    if (error_ == EDQUOT) return true;
#endif
    return error_ == ENOSPC;
  }

 private:
  std::string text_;
  int error_;
};

// What the streams over a descriptor (DescriptorStream, FileStream) do alike. Writes as much
// as the system takes, retrying an interrupted call, and raises StreamWriteFailure with the
// system's reason when nothing could be written.
int64_t WriteToDescriptor(int fd, const void* buffer, int64_t count);
// Raises Error("Invalid stream position") when the system refuses the position.
int64_t SeekDescriptor(int fd, int64_t offset, SeekOrigin origin);
// The open file's size; raises StreamReadError when the system cannot tell it.
int64_t DescriptorFileSize(int fd);

// Descriptors this process may open in all (its limit, ulimit -n), less `reserve`; 0 when the
// reserve takes them all or the limit cannot be read.
size_t SpareDescriptors(size_t reserve);

class DescriptorStream final : public Stream {
 public:
  // Takes ownership of `fd`; `name` is the file's name for messages.
  DescriptorStream(int fd, std::string name);
  ~DescriptorStream() override;

  // Creates a new file where there is nothing of that name: fails (FileCreateError) when a
  // file, a folder or a symbolic link is there, so nothing is ever written through a link.
  static std::unique_ptr<DescriptorStream> CreateExclusive(const std::filesystem::path& path);

  int64_t Read(void* buffer, int64_t count) override;
  // Raises StreamWriteFailure with the system's reason when nothing could be written.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // Forces written data to the disk; raises StreamWriteFailure on failure.
  void Sync();
  // Asks the system to start writing `count` bytes from `offset` to the disk and returns
  // without waiting; Sync still waits for them. Does nothing where the system has no such
  // request, and a refusal is left for Sync to report.
  void StartWriteBack(int64_t offset, int64_t count);
  // Sets aside disk space for `count` more bytes past the file's end without changing its
  // size, so that writes within it cannot fail for a full disk; ReleaseReserve gives back what
  // was not written. Both do nothing where the system or the file system has no such request.
  void Reserve(int64_t count);
  void ReleaseReserve();
  int Descriptor() const { return fd_; }
  const std::string& FileName() const { return name_; }

 private:
  int fd_;
  std::string name_;
};

}  // namespace binrepack
