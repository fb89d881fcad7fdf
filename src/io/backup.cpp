#include "io/backup.h"

#include <system_error>

#include "io/error.h"
#include "io/file_type.h"
#include "io/safe_replace.h"
#include "io/stream.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// What a `.orig` of another type is, for messages: FileTypeText, and a dangling link as such.
const char* TypeText(fs::file_type type) {
  return type == fs::file_type::not_found ? "a symbolic link to nothing" : FileTypeText(type);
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
  std::error_code error;
  const auto own = fs::symlink_status(orig, error).type();
  if (own != fs::file_type::not_found) {
    const auto type = fs::status(orig, error).type();
    if (type == fs::file_type::regular) return std::nullopt;
    throw Error(orig.string() + " is " + TypeText(type) +
                ", where the archive as it was would be kept: remove or rename it (or give "
                "--no-backup to keep no original)");
  }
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

void RestoreOriginal(const fs::path& archive, const RestoreCheck& check) {
  const fs::path orig = OriginalPath(archive);
  const std::string refused = ": nothing is restored";
  std::error_code error;
  const fs::file_status own = fs::symlink_status(orig, error);
  if (own.type() == fs::file_type::not_found) {
    throw Error("There is no " + orig.string() + " to restore " + archive.string() + " from");
  }
  fs::path source = orig;
  if (own.type() == fs::file_type::symlink) {
    // Followed only to a regular file beside the archive: a link is no way to put any file
    // of the system in the archive's place.
    const auto type = fs::status(orig, error).type();
    if (type != fs::file_type::regular) {
      throw Error(orig.string() + " is a symbolic link to " +
                  (type == fs::file_type::not_found ? std::string("nothing")
                                                    : std::string(TypeText(type))) +
                  refused);
    }
    source = fs::canonical(orig, error);
    const fs::path folder = fs::weakly_canonical(fs::absolute(orig).parent_path(), error);
    if (error || source.parent_path() != folder) {
      throw Error(orig.string() + " is a symbolic link to " + source.string() +
                  ", outside the archive's folder" + refused);
    }
  } else if (own.type() != fs::file_type::regular) {
    throw Error(orig.string() + " is not a regular file" + refused);
  }
  try {
    check(source);
  } catch (const Error& e) {
    throw Error(std::string(e.what()) + refused);
  }
  try {
    CopyThroughTemporary(source, archive);
  } catch (const StreamWriteError& e) {
    throw Error("Cannot restore " + archive.string() +
                ": cannot write the new file beside it: " + e.what());
  }
}

}  // namespace binrepack
