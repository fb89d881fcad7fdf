/*
 * Opens the input and output of the codec commands, where "-" stands for a standard stream.
 * Regular files are read with a FileStream and replaced through SafeReplace; pipes and devices are
 * read and written in order. CodecOutput checks the target when constructed, opens it in Open()
 * and puts a replacement in place only in Commit(), so the caller must call them in that order.
 */
#include "cli/codec_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "io/error.h"
#include "io/utf8_path.h"

namespace binrepack::cli {

namespace {

namespace fs = std::filesystem;

// Whether the user running the program (its real user, as for a set-user-ID program) may
// write `path`; `errno` tells why not.
bool MayWrite(const fs::path& path, bool folder) {
#ifdef _WIN32
  (void)folder;
  return _access(path.string().c_str(), 2) == 0;
#else
  // Making a file in a folder takes search permission as well as write permission.
  return ::access(path.c_str(), folder ? W_OK | X_OK : W_OK) == 0;
#endif
}

}  // namespace

std::unique_ptr<Stream> OpenCodecSource(const std::string& name) {
  if (name == "-") {
    return std::make_unique<LookBackStream>(
        SequentialFile::Standard(SequentialFile::Access::kRead));
  }
  std::error_code error;
  // A name that cannot be examined counts as not regular; the error is dropped and the sequential
  // open below deals with it.
  if (fs::is_regular_file(PathFromUtf8(name), error)) {
    return std::make_unique<FileStream>(name, FileMode::kOpenReadShared);
  }
  return std::make_unique<LookBackStream>(
      std::make_unique<SequentialFile>(PathFromUtf8(name), SequentialFile::Access::kRead));
}

void RefuseSameFile(const std::string& in, const std::string& out) {
  if (in == "-" || out == "-") return;
  std::error_code ec;
  // Compares the files, not the spellings, so links are caught too. An OUT that does not exist yet
  // gives an error and false, and passes.
  if (fs::equivalent(PathFromUtf8(in), PathFromUtf8(out), ec)) {
    throw Error("IN and OUT are the same file: " + out);
  }
}

CodecOutput::CodecOutput(std::string name) : name_(std::move(name)) {
  if (name_ == "-") {
    in_order_ = true;
    return;
  }
  const fs::path path = PathFromUtf8(name_);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);  // a link counts as its target
  // Tested before `error`, which may also be set for a missing file although that is an acceptable
  // case here.
  if (status.type() == fs::file_type::not_found) {
    if (fs::is_symlink(fs::symlink_status(path, error))) {
      throw FileCreateError(name_, "It is a symbolic link to a file that does not exist.");
    }
    // A bare name such as out.bin has no parent path, so the current folder is checked.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!MayWrite(folder, true)) throw FileCreateError(name_, std::strerror(errno));
    return;
  }
  if (error) throw FileCreateError(name_, error.message());
  if (status.type() == fs::file_type::directory) {
    throw FileCreateError(name_, std::strerror(EISDIR));
  }
  if (!MayWrite(path, false)) throw FileCreateError(name_, std::strerror(errno));
  if (status.type() != fs::file_type::regular) {
    in_order_ = true;  // a device, a FIFO, a pipe as /dev/stdout
    return;
  }
  // The new content is written beside the file it replaces.
  const fs::path folder = fs::canonical(path, error).parent_path();
  // The canonical path follows links: for a link to /data/b the folder checked is /data, not the
  // link's own.
  if (!error && !MayWrite(folder, true)) {
    throw Error("Cannot replace \"" + name_ + "\": no new file can be made in its folder \"" +
                folder.string() + "\" (" + std::strerror(errno) + ")");
  }
}

CodecOutput::~CodecOutput() = default;

// The stream belongs to this object and must not be used after it is gone.
Stream& CodecOutput::Open() {
  if (in_order_) {
    sequential_ = name_ == "-" ? SequentialFile::Standard(SequentialFile::Access::kWrite)
                               : std::make_unique<SequentialFile>(PathFromUtf8(name_),
                                                                  SequentialFile::Access::kWrite);
    return *sequential_;
  }
  replace_ = std::make_unique<SafeReplace>(PathFromUtf8(name_), SafeReplace::IfMissing::kCreate);
  return replace_->Output();
}

void CodecOutput::Commit() {
  // Output written in order has already reached its target, so there is nothing to commit.
  if (replace_) replace_->Commit();
}

void PrintCodecSummary(uint32_t checksum, bool adler32, int64_t bytes_in, int64_t bytes_out) {
  char line[160];
  std::snprintf(line, sizeof line, "%s 0x%08X, %lld bytes in, %lld bytes out",
                adler32 ? "adler32" : "crc32", checksum, static_cast<long long>(bytes_in),
                static_cast<long long>(bytes_out));
  // Standard error, because standard output may be carrying the data.
  std::cerr << line << "\n";
}

}  // namespace binrepack::cli
