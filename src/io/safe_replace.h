// Replaces a file by a new version without ever leaving a damaged one behind.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "io/stream.h"

namespace binrepack {

class DescriptorStream;

// A folder held open for the fresh outputs made in it by name (SafeReplace's second
// constructor): its path is walked once, and a folder put in its place meanwhile (a link to
// somewhere else) is never written into. Where the folder cannot be held open (Windows), its
// files are made through its path.
class OutputFolder {
 public:
  // `path` should be absolute: the files' names in messages are made from it.
  explicit OutputFolder(const std::filesystem::path& path);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  friend class SafeReplace;
  std::filesystem::path path_;
  int fd_ = -1;  // -1: none, the path is used
};

// Writes the new content into a temporary file in the target's own folder; Commit() puts it in
// the target's place in one step. Until Commit() has succeeded the target is untouched, and a
// replacement destroyed without a successful Commit() leaves nothing behind.
//
// Where the system allows it (Linux), the temporary file has no name until the commit, so even a
// process killed outright leaves nothing. Elsewhere it is named "<target>.<12 hex digits>.tmp"
// and held under an advisory lock while it is written; a later replacement of a kept file
// removes such files of the same target whose writer is gone (their lock is free), and never
// one that is still being written.
class SafeReplace {
 public:
  // What a target that does not exist yet means: an error, or a new file made by Commit().
  enum class IfMissing { kRefuse, kCreate };

  // What the target is.
  enum class Kind {
    // A file the user keeps (an archive, a settings file): a symbolic link is followed, so the
    // file it points to is replaced; an existing target must be a regular file; the new file
    // keeps its permissions and owner and is flushed to the disk before it takes its place.
    // A file its user may not write is refused before anything is written.
    kKeptFile,
    // A file the program makes afresh (an unpacked entry): whatever has the name, a symbolic
    // link included, is replaced itself and never written through; only a folder is refused.
    // The new file has a new file's permissions and is not flushed.
    kFreshOutput,
  };

  // Whether a kept file's stale temporary files are removed as the replacement starts.
  enum class Sweep {
    kNow,
    // The caller has removed them already: one RemoveStaleTemporaryFiles over every file a
    // command rewrites reads each folder once, where a sweep per file would read it per file.
    kDoneByCaller,
  };

  explicit SafeReplace(const std::filesystem::path& target,
                       IfMissing if_missing = IfMissing::kRefuse, Kind kind = Kind::kKeptFile,
                       Sweep sweep = Sweep::kNow);
  // A fresh output (Kind::kFreshOutput, IfMissing::kCreate) named `name` in `folder`, which
  // must outlive it. Its name is looked at only when the file takes it at the commit: a folder
  // of that name is refused then (FileCreateError), after the content is written. Many files
  // made at once in one folder are spared a look at each name before its file is written,
  // which would hold the folder against the links of the others.
  SafeReplace(const OutputFolder& folder, const std::filesystem::path& name);
  ~SafeReplace();
  SafeReplace(const SafeReplace&) = delete;
  SafeReplace& operator=(const SafeReplace&) = delete;

  // The temporary file, open for writing at position 0.
  Stream& Output();
  // The temporary file's name; empty while it has none.
  const std::filesystem::path& TemporaryPath() const { return temporary_; }
  const std::filesystem::path& Target() const { return target_; }

  // Asks the system to start writing the first `written` bytes of the temporary file to the
  // disk, without waiting, so that the flush of a kept file at the commit has less left to do;
  // each call passes on only the bytes the calls before it did not.
  void StartWriteBack(int64_t written);
  // Flushes the temporary file (for a kept file) and puts it in the target's place.
  void Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Discard() noexcept;

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::unique_ptr<DescriptorStream> output_;
  Kind kind_ = Kind::kKeptFile;
  bool new_file_ = false;
  bool done_ = false;
  bool locked_ = false;  // the temporary file holds its advisory lock
  int64_t written_back_ = 0;
  // The held folder and the names in it, for a replacement made in an OutputFolder; -1 when
  // paths are used.
  int folder_fd_ = -1;
  std::filesystem::path name_;
  std::filesystem::path temporary_name_;

  void CreateTemporary();
  // A fresh output's refusal of a folder of its name, as the replacement starts.
  void RefuseFolder(const std::filesystem::path& shown);
  // Takes the advisory lock that tells a cleaner the temporary file's writer is alive.
  void Lock();
  void KeepOwnerAndPermissions();
  // Gives the unnamed temporary file a name; true when that name is already the target's.
  bool NameTemporary();
};

// Removes the temporary files of `target` ("<target>.<12 hex digits>.tmp" beside it) whose
// writer is gone, told by their advisory lock being free; returns how many. Files still being
// written, and any other file, are left alone. Does nothing where the system has no such lock.
int RemoveStaleTemporaryFiles(const std::filesystem::path& target);
// The same for each of `targets` (a symbolic link followed, as a kept file's replacement
// follows it), reading each of their folders once.
int RemoveStaleTemporaryFiles(const std::vector<std::filesystem::path>& targets);

}  // namespace binrepack
