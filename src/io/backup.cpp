#include "io/backup.h"

#include <system_error>

#include "io/error.h"
#include "io/safe_replace.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Copies `from` whole into `to` through a temporary file renamed into place.
void CopyThroughTemporary(const fs::path& from, const fs::path& to) {
  FileStream source(from.string(), FileMode::kOpenReadShared);
  SafeReplace replace(to, SafeReplace::IfMissing::kCreate);
  replace.Output().CopyFrom(source, source.Size());
  replace.Commit();
}

}  // namespace

fs::path OriginalPath(const fs::path& archive) {
  fs::path orig = archive;
  orig += ".orig";
  return orig;
}

std::optional<fs::path> KeepOriginal(const fs::path& archive) {
  const fs::path orig = OriginalPath(archive);
  if (Exists(orig)) return std::nullopt;
  std::error_code error;
  // The link goes to the file itself: a hard link to a symbolic link would follow it to
  // whatever the archive's name points at later.
  const fs::path file = fs::canonical(archive, error);
  if (error) throw FileOpenError(archive.string(), error.message());
  fs::create_hard_link(file, orig, error);
  if (!error) return orig;
  if (error == std::errc::file_exists) return std::nullopt;
  // No hard links here (or not across these names): a copy, before anything else is written.
  CopyThroughTemporary(file, orig);
  return orig;
}

void RestoreOriginal(const fs::path& archive) {
  const fs::path orig = OriginalPath(archive);
  std::error_code error;
  const fs::file_status status = fs::status(orig, error);
  if (status.type() == fs::file_type::not_found) {
    throw Error("There is no " + orig.string() + " to restore " + archive.string() + " from");
  }
  if (!fs::is_regular_file(status)) {
    throw Error(orig.string() + " is not a regular file: nothing is restored");
  }
  CopyThroughTemporary(orig, archive);
}

}  // namespace binrepack
