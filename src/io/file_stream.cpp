/*
 * Opens a named file and serves stream calls through its descriptor. The constructor has OpenFile
 * turn the mode into the platform's open flags, notes what fstat saw in opened_, and throws when
 * no descriptor results, so a constructed object starts with an open one. Reads, writes, seeks and
 * resizes then pass fd_ to the shared descriptor helpers, and the destructor closes it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>
#endif

#include "io/descriptor_stream.h"
#include "io/error.h"
#include "io/stream.h"
#include "io/utf8_path.h"

namespace binrepack {

namespace {

std::string SystemReason(int error) { return std::strerror(error); }

#ifdef _WIN32
int OpenFile(const std::string& utf8_name, FileMode mode) {
  // The wide functions take any name; the narrow ones only those of the ANSI code page.
  const std::wstring wide = WideFromUtf8(utf8_name);
  // Points into `wide`, which must therefore outlive the open calls below.
  const wchar_t* name = wide.c_str();
  int fd = -1;
  switch (mode) {
    case FileMode::kOpenReadShared:
      _wsopen_s(&fd, name, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
      break;
    case FileMode::kOpenReadWriteShared:
      _wsopen_s(&fd, name, _O_RDWR | _O_BINARY, _SH_DENYNO, 0);
      break;
    case FileMode::kOpenReadExclusive:
      // Nobody may write the file while it is held; reading it stays allowed, so that a check
      // of the same file (pack's warnings read the files pack holds) can open it too.
      _wsopen_s(&fd, name, _O_RDONLY | _O_BINARY, _SH_DENYWR, 0);
      break;
    case FileMode::kCreate:
      _wsopen_s(&fd, name, _O_RDWR | _O_BINARY | _O_CREAT | _O_TRUNC, _SH_DENYRW,
                _S_IREAD | _S_IWRITE);
      break;
  }
  return fd;
}
#else
int OpenFile(const std::string& name, FileMode mode, FileStream::Opened& opened) {
  int fd = -1;
  switch (mode) {
    // POSIX open() takes no sharing mode, so both read modes open alike; only the Windows branch
    // denies writers.
    case FileMode::kOpenReadShared:
    case FileMode::kOpenReadExclusive:
      fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      break;
    case FileMode::kOpenReadWriteShared:
      fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
      break;
    case FileMode::kCreate:
      // An existing file is emptied by the open itself, before anything is written; the umask
      // narrows 0666.
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      break;
  }
  if (fd >= 0) {
    // Refuse folders: reading one fails later with a less helpful message.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      // `info` starts zeroed, so after a failed fstat S_ISDIR is false and errno is taken. The
      // code is saved first because close may overwrite errno.
      const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
      ::close(fd);
      // The constructor builds its message from errno, so a folder reads there like any failed
      // open.
      errno = error;
      return -1;
    }
    opened.device = static_cast<uint64_t>(info.st_dev);
    opened.inode = static_cast<uint64_t>(info.st_ino);
    opened.size = static_cast<int64_t>(info.st_size);
  }
  return fd;
}
#endif

}  // namespace

FileStream::FileStream(const std::string& file_name, FileMode mode) : file_name_(file_name) {
#ifdef _WIN32
  fd_ = OpenFile(file_name, mode);
#else
  fd_ = OpenFile(file_name, mode, opened_);
#endif
  if (fd_ < 0) {
    // Copied before the strings of the exception are built, since those calls may change errno.
    const int error = errno;
    if (mode == FileMode::kCreate) throw FileCreateError(file_name, SystemReason(error));
    throw FileOpenError(file_name, SystemReason(error));
  }
#ifdef _WIN32
  struct _stat64 info {};
  if (_fstat64(fd_, &info) != 0) {
    const int error = errno;
    // No destructor runs for an object whose constructor throws, so the descriptor is closed here.
    CloseDescriptor(fd_);
    fd_ = -1;
    throw FileOpenError(file_name, SystemReason(error));
  }
  // On Windows only the size is recorded; device and inode are not set here.
  opened_.size = static_cast<int64_t>(info.st_size);
#endif
}

FileStream::~FileStream() { CloseDescriptor(fd_); }

int64_t FileStream::Read(void* buffer, int64_t count) {
  return ReadFromDescriptor(fd_, buffer, count);
}

int64_t FileStream::ReadAt(int64_t position, void* buffer, int64_t count) {
  return ReadDescriptorAt(fd_, position, buffer, count);
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
  return WriteToDescriptor(fd_, buffer, count);
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  return SeekDescriptor(fd_, offset, origin);
}

int64_t FileStream::Size() { return DescriptorFileSize(fd_); }

void FileStream::SetSize(int64_t size) { ResizeDescriptor(fd_, size); }

void FileStream::Sync() { SyncDescriptor(fd_); }

}  // namespace binrepack
