// A file stream over a descriptor the caller opened in a way FileStream has no mode for (an
// unnamed temporary file, a file created exclusively without following links), the descriptor
// methods it shares with FileStream, and the stream errors that carry the system's reason.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "io/error.h"
#include "io/stream.h"

namespace binrepack {

// "Stream read error" followed by the system's reason, e.g. "(Input/output error)".
class StreamReadFailure : public StreamReadError {
 public:
  // `error` is the system's error number; its text is the reason.
  explicit StreamReadFailure(int error)
      : text_("Stream read error (" + std::string(std::strerror(error)) + ")") {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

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

// What the streams over a descriptor (DescriptorStream, FileStream) do alike; a failure of the
// system raises StreamReadFailure or StreamWriteFailure with its reason.
//
// Reads up to `count` bytes, retrying an interrupted call, and returns what a pipe delivers at
// once rather than wait for more (a regular file gives all that was asked, up to its end).
// Raises StreamReadFailure when nothing could be read.
int64_t ReadFromDescriptor(int fd, void* buffer, int64_t count);
// Reads up to `count` bytes from `position` without moving the file's position (several threads
// may read one file this way at once); 0 at the end. Raises StreamReadFailure when nothing
// could be read.
int64_t ReadDescriptorAt(int fd, int64_t position, void* buffer, int64_t count);
// Writes as much as the system takes, retrying an interrupted call, and raises
// StreamWriteFailure when nothing could be written.
int64_t WriteToDescriptor(int fd, const void* buffer, int64_t count);
// Raises Error("Invalid stream position") when the system refuses the position.
int64_t SeekDescriptor(int fd, int64_t offset, SeekOrigin origin);
// The open file's size; raises StreamReadFailure when the system cannot tell it.
int64_t DescriptorFileSize(int fd);
// Cuts or extends the file to `size` bytes, the position moved back to the new end when it lay
// past it; raises StreamWriteFailure.
void ResizeDescriptor(int fd, int64_t size);
// Forces the file's written data to the disk; raises StreamWriteFailure.
void SyncDescriptor(int fd);
// Closes the descriptor when it is one (not negative).
void CloseDescriptor(int fd);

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

  // The descriptor methods above: a failure raises StreamReadFailure or StreamWriteFailure.
  int64_t Read(void* buffer, int64_t count) override;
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
