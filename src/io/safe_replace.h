// Replaces a file by a new version without ever leaving a damaged one behind.
#pragma once

#include <filesystem>
#include <memory>

#include "io/stream.h"

namespace binrepack {

// Writes the new content into a temporary file in the target's own folder; Commit() flushes it
// to the disk and renames it over the target in one step, keeping the target's permissions.
// Until Commit() has succeeded the target is untouched, and a replacement destroyed without a
// successful Commit() removes its temporary file.
class SafeReplace {
 public:
  // What a target that does not exist yet means: an error, or a new file made by Commit().
  enum class IfMissing { kRefuse, kCreate };

  // A target that exists must be a regular file; a symbolic link is followed, so the file it
  // points to is replaced.
  explicit SafeReplace(const std::filesystem::path& target,
                       IfMissing if_missing = IfMissing::kRefuse);
  ~SafeReplace();
  SafeReplace(const SafeReplace&) = delete;
  SafeReplace& operator=(const SafeReplace&) = delete;

  // The temporary file, open for writing at position 0.
  Stream& Output();
  const std::filesystem::path& TemporaryPath() const { return temporary_; }
  const std::filesystem::path& Target() const { return target_; }

  // Flushes the temporary file to the disk and puts it in the target's place.
  void Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Discard() noexcept;

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::unique_ptr<FileStream> output_;
  bool new_file_ = false;
  bool done_ = false;

  void KeepOwnerAndPermissions();
};

}  // namespace binrepack
