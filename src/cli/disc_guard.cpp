#include "cli/disc_guard.h"

#include "io/utf8_path.h"

#include <optional>
#include <string>

#include "archive/bin_archive.h"
#include "disc/image.h"
#include "disc/iso9660.h"
#include "io/error.h"

namespace binrepack::cli {

namespace {

// A path as the shell wants it back: quoted when it holds anything but plain characters.
std::string ShellWord(const std::string& text) {
  // An empty text is not plain, so it comes back as '' and still counts as one word.
  bool plain = !text.empty();
  for (char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ':' ||
                      c == '\\';
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Whether the image's file `entry` looks like a BIN archive, from its first sector.
bool LooksLikeArchiveFile(disc::DiscImage& image, const disc::DiscEntry& entry) {
  if (entry.directory || entry.size <= kBinEntryHeaderSize) return false;
  try {
    const disc::SectorData first = image.ReadSector(entry.sector);
    return LooksLikeBinArchive(first.data, static_cast<size_t>(first.size), entry.size);
  } catch (const Error&) {
    return false;
  }
}

// The file a user most likely wants out of the image: of those that look like a BIN archive,
// its largest ".BIN" file, else its largest file. Nothing when the image cannot be read; an
// empty path when no file looks like an archive.
std::optional<std::string> LikelyArchive(const std::filesystem::path& image_path) {
  try {
    disc::DiscImage image = disc::DiscImage::Open(image_path);
    const disc::FileSystem fs = disc::FileSystem::Read(image);
    const disc::DiscEntry* best = nullptr;
    auto better = [](const disc::DiscEntry& a, const disc::DiscEntry* b) {
      auto is_bin = [](const std::string& path) {
        return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".BIN") == 0 ||
                                    path.compare(path.size() - 4, 4, ".bin") == 0);
      };
      if (!b) return true;
      if (is_bin(a.path) != is_bin(b->path)) return is_bin(a.path);
      return a.size > b->size;
    };
    for (const auto& entry : fs.Entries()) {
      if (better(entry, best) && LooksLikeArchiveFile(image, entry)) best = &entry;
    }
    return best ? best->path : "";
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

void RefuseDiscImage(const std::filesystem::path& archive, bool force) {
  if (force) return;
  const std::string kind = disc::DescribeDiscImage(archive);
  if (kind.empty()) return;
  const std::string image = ShellWord(archive.string());
  const std::optional<std::string> inside = LikelyArchive(archive);
  const std::string list = "(binrepack disc list " + image + " shows its files; " +
                           archive.filename().string() + " is " + kind + ")";
  if (inside && inside->empty()) {
    throw Error(archive.string() +
                ": this is a CD image, and none of its files looks like a BIN archive " + list);
  }
  std::string example;
  if (!inside) {
    example = "binrepack disc extract " + image + " PATH OUT";
  } else {
    const std::string out = std::filesystem::path(*inside).filename().string();
    example = "binrepack disc extract " + image + " " + ShellWord(*inside) + " " + ShellWord(out);
  }
  throw Error(archive.string() + ": this is a CD image; use " + example +
              " to take the archive out of it, or binrepack open " + image +
              " to take it out, unpack it and export its pictures in one step " + list);
}

void RefuseDiscImage(const std::string& archive, bool force) {
  RefuseDiscImage(PathFromUtf8(archive), force);
}

}  // namespace binrepack::cli
