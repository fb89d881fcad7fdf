/*
 * Takes a BIN archive out of a disc image into an editable project folder, builds a changed image
 * from that folder, and prepares and starts an emulator command. OpenProject extracts and unpacks
 * the archive, then records its path, size and CRC-32 through WriteProject; BuildProject reads
 * that record and refuses to go on unless both the original image and the project's archive still
 * match it. The build packs into a temporary copy, starts the image from the original data, reads
 * the archive back from the result and records the image's path last. Progress and warnings go to
 * the caller's listener.
 */
#include "project/project.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "archive/bin_archive.h"
#include "archive/folder_files.h"
#include "archive/observer.h"
#include "archive/pack.h"
#include "archive/status.h"
#include "archive/unpack.h"
#include "archive/verify.h"
#include "disc/files.h"
#include "image/image_folder.h"
#include "io/backup.h"
#include "io/safe_replace.h"
#include "io/stream.h"
#include "io/utf8_path.h"

namespace binrepack::project {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kCopyChunk = 1 << 20;

// Passes the archive layer's warnings and stop requests on to the listener.
class ForwardingObserver final : public ArchiveObserver {
 public:
  // Keeps a reference, so the listener must outlive the observer. Its callbacks may be unset, and
  // an unset stop_requested counts as no request to stop.
  explicit ForwardingObserver(const ProjectListener& listener) : listener_(listener) {}
  bool StopRequested() override { return listener_.stop_requested && listener_.stop_requested(); }
  void Warning(const std::string& message) override {
    if (listener_.warning) listener_.warning(message);
  }

 private:
  const ProjectListener& listener_;
};

void Step(const ProjectListener& listener, const std::string& line) {
  if (listener.step) listener.step(line);
}
void Warn(const ProjectListener& listener, const std::string& message) {
  if (listener.warning) listener.warning(message);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// symlink_status does not follow links, so a dangling link still counts as existing. A path whose
// status cannot be read counts as missing.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Compares the files themselves, so two spellings of one path or two hard links are the same file.
// A path that does not exist gives false, which lets callers test an output before it is created.
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// [section] key=value of an INI text, keys compared without regard to case.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream lines(text);
  std::string line, current;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      current = Lower(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    // The split is at the first '=', so a value may hold one itself: Path=A=B gives A=B. The first
    // matching key wins. A missing key and an empty value both come back as an empty string, so
    // callers cannot tell them apart.
    const auto equals = line.find('=');
    if (equals == std::string::npos || current != Lower(section)) continue;
    if (Lower(Trim(line.substr(0, equals))) == Lower(key)) return Trim(line.substr(equals + 1));
  }
  return "";
}

std::string ReadText(const fs::path& file) {
  // Opened as binary so that carriage returns survive; RewriteCueSheet needs to see them to keep a
  // sheet's line endings.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FileOpenError(file.string(), std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& file, const std::string& text) {
  // The new text takes the file's place at Commit, so an exception before it skips the
  // replacement. A write error is thrown again with the final file's name, the one the user knows.
  SafeReplace replacement(file, SafeReplace::IfMissing::kCreate);
  try {
    replacement.Output().WriteExact(text.data(), static_cast<int64_t>(text.size()));
    replacement.Commit();
  } catch (const StreamWriteError& e) {
    throw Error("cannot write " + file.string() + ": " + e.what());
  }
}

// Copies the whole file `from` to `to` through a temporary file and a rename.
void CopyWhole(const fs::path& from, const fs::path& to) {
  FileStream source(from.string(), FileMode::kOpenReadShared);
  SafeReplace replacement(to, SafeReplace::IfMissing::kCreate);
  std::vector<uint8_t> buffer(kCopyChunk);
  try {
    for (;;) {
      // Read may return less than was asked for, so just the bytes it got are written. Zero or
      // less ends the loop, and an empty source still reaches Commit.
      const int64_t got = source.Read(buffer.data(), kCopyChunk);
      if (got <= 0) break;
      replacement.Output().WriteExact(buffer.data(), got);
    }
    replacement.Commit();
  } catch (const StreamWriteError& e) {
    throw Error("cannot write " + to.string() + ": " + e.what());
  }
}

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // One step for each bit of the byte, lowest bit first, with the reflected CRC-32 polynomial.
      // For n = 128, seven shifts leave 1 and the eighth step gives 0xEDB88320. FileCrc32 can then
      // take a whole byte with one lookup.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

bool FilesEqual(const fs::path& a, const fs::path& b) {
  FileStream first(a.string(), FileMode::kOpenReadShared);
  FileStream second(b.string(), FileMode::kOpenReadShared);
  if (first.Size() != second.Size()) return false;
  std::vector<uint8_t> x(kCopyChunk), y(kCopyChunk);
  for (;;) {
    const int64_t got = first.Read(x.data(), kCopyChunk);
    if (got <= 0) return true;
    // The first file sets the pace: its read may be short, so the second must deliver exactly that
    // many bytes to keep both buffers aligned. The equal sizes checked above mean the end of the
    // first is the end of both; two empty files are equal.
    second.ReadExact(y.data(), got);
    if (std::memcmp(x.data(), y.data(), static_cast<size_t>(got)) != 0) return false;
  }
}

// The file `path` of `image` written to `out` (through a temporary file and a rename).
uint64_t ExtractTo(disc::DiscImage& image, const disc::DiscEntry& entry, const fs::path& out,
                   const ProjectListener& listener) {
  SafeReplace replacement(out, SafeReplace::IfMissing::kCreate, SafeReplace::Kind::kFreshOutput);
  uint64_t bytes = 0;
  // Commit is reached only when the extraction returned normally, so an exception thrown while
  // extracting leaves the replacement uncommitted.
  try {
    bytes = disc::ExtractFile(image, entry, replacement.Output(), [&listener] {
      return listener.stop_requested && listener.stop_requested();
    });
    replacement.Commit();
  } catch (const StreamWriteError& e) {
    throw Error("cannot write " + out.string() + ": " + e.what());
  }
  return bytes;
}

std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Hex(uint32_t value) {
  // Eight digits and the terminating zero. Padding keeps the width fixed, so 0x1F is written as
  // 0000001f; ReadProject parses it in base 16.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// The new image's names beside the original: IMAGE-STEM-mod with the image's and the data
// file's extensions.
fs::path ModName(const fs::path& original, const fs::path& image) {
  // The folder and stem come from `image`, the extension from `original`: a data file track.bin
  // with the sheet disc.cue gives disc-mod.bin beside the sheet.
  return image.parent_path() / (image.stem().string() + "-mod" + original.extension().string());
}

// The cue sheet `text` with the FILE line of the data file `data` naming `new_data` instead;
// the other FILE lines stay as they are (the sheet is written into the same folder).
std::string RewriteCueSheet(const std::string& text, const fs::path& folder, const fs::path& data,
                            const std::string& new_data) {
  std::istringstream lines(text);
  std::string line, out;
  bool done = false;
  while (std::getline(lines, line)) {
    const std::string trimmed = Trim(line);
    // More than five characters guarantees that index 4 exists and that something follows the
    // keyword. Once a line has been replaced, `done` sends the remaining lines through unchanged.
    if (!done && trimmed.size() > 5 && Lower(trimmed.substr(0, 4)) == "file" &&
        std::isspace(static_cast<unsigned char>(trimmed[4]))) {
      std::string rest = Trim(trimmed.substr(5));
      std::string name, after;
      if (!rest.empty() && rest[0] == '"') {
        const auto close = rest.find('"', 1);
        // Without a closing quote `name` stays empty, and the line is copied as it stands.
        if (close != std::string::npos) {
          name = rest.substr(1, close - 1);
          after = rest.substr(close + 1);
        }
      } else {
        const auto space = rest.find_first_of(" \t");
        name = rest.substr(0, space);
        after = space == std::string::npos ? "" : rest.substr(space);
      }
      // The name is resolved against the sheet's folder and compared as a file, so a different
      // spelling of the same path still matches.
      if (!name.empty() && SameFile(folder / name, data)) {
        // getline drops the newline but leaves a carriage return, and Trim has removed it from
        // `after`, so it is put back here. With a new name of game-mod.bin, FILE "game.bin" BINARY
        // becomes FILE "game-mod.bin" BINARY with the line ending it had. Indentation before FILE
        // is not kept.
        const bool crlf = !line.empty() && line.back() == '\r';
        out += "FILE \"" + new_data + "\"" + after + (crlf ? "\r" : "") + "\n";
        done = true;
        continue;
      }
    }
    out += line + "\n";
  }
  // Without this a sheet that still names the original data would be written beside the new image,
  // and opening it would show none of the edits.
  if (!done) throw Error("the cue sheet names no FILE of " + data.string());
  return out;
}

}  // namespace

std::vector<ArchiveInImage> FindArchives(disc::DiscImage& image, const disc::FileSystem& fs) {
  std::vector<ArchiveInImage> found;
  for (const disc::DiscEntry& entry : fs.Entries()) {
    if (entry.directory || entry.size < kBinEntryHeaderSize + 1) continue;
    try {
      if (disc::FirstSectorKind(image, entry) == disc::SectorKind::kMode2Form2) continue;
      const disc::SectorData sector = image.ReadSector(entry.sector);
      // A file shorter than a sector ends inside it, so the test gets just the bytes that belong
      // to the file. The full size goes along as a separate argument.
      const size_t head = std::min<size_t>(static_cast<size_t>(sector.size), entry.size);
      if (LooksLikeBinArchive(sector.data, head, entry.size)) {
        found.push_back({entry.path, entry.sector, entry.size});
      }
    } catch (const disc::DiscError&) {
      continue;  // a file whose first sector cannot be read is no archive to open
    }
  }
  return found;
}

ProjectFile ReadProject(const fs::path& folder) {
  const fs::path file = folder / kProjectFileName;
  if (!Exists(file)) {
    throw Error(folder.string() + " holds no project (no " + kProjectFileName +
                "); make one with: binrepack open IMAGE " + folder.string());
  }
  const std::string text = ReadText(file);
  ProjectFile project;
  // An empty value counts as missing, so a line such as Size= with nothing after it is refused
  // like an absent one. The error names the key and the file, which the user may have edited by
  // hand.
  auto value = [&](const char* key, bool required) {
    std::string found = IniValue(text, "Project", key);
    if (found.empty() && required) {
      throw Error(file.string() + " has no " + key + "= in its [Project] section");
    }
    return found;
  };
  project.image = PathFromUtf8(value("Image", true));
  project.path = value("Path", true);
  // stoull and stoul report text that is no number and a value out of range with two exceptions
  // that both derive from logic_error, so one handler covers them.
  try {
    project.size = std::stoull(value("Size", true));
    project.crc = static_cast<uint32_t>(std::stoul(value("CRC32", true), nullptr, 16));
  } catch (const std::logic_error&) {
    throw Error(file.string() + ": Size= or CRC32= is not a number");
  }
  // Optional: the key is absent until a build has succeeded, and the path is then empty.
  project.built = PathFromUtf8(value("Built", false));
  return project;
}

// The file is made anew from the fields of `project`, so comments and other keys added to it by
// hand do not survive a build. An unset `built` leaves its line out, which ReadProject accepts.
void WriteProject(const fs::path& folder, const ProjectFile& project) {
  std::string text = "[Project]\n";
  text += "Image=" + project.image.string() + "\n";
  text += "Path=" + project.path + "\n";
  text += "Size=" + std::to_string(project.size) + "\n";
  text += "CRC32=" + Hex(project.crc) + "\n";
  if (!project.built.empty()) text += "Built=" + project.built.string() + "\n";
  WriteText(folder / kProjectFileName, text);
}

fs::path ArchiveFile(const fs::path& folder, const ProjectFile& project) {
  return folder / fs::path(project.path).filename();
}

fs::path UnpackedFolder(const fs::path& folder, const ProjectFile& project) {
  // The suffix is appended to the whole name and does not replace the extension: GAME.BIN unpacks
  // into GAME.BIN_extract. OpenProject and BuildProject both derive the folder here, so it is not
  // recorded in the project file.
  fs::path unpacked = ArchiveFile(folder, project);
  unpacked += "_extract";
  return unpacked;
}

fs::path DefaultProjectFolder(const fs::path& image) {
  return image.parent_path() / (image.stem().string() + "_mod");
}

uint32_t FileCrc32(const fs::path& file, uint64_t* size) {
  FileStream stream(file.string(), FileMode::kOpenReadShared);
  const auto& table = CrcTable();
  std::vector<uint8_t> buffer(kCopyChunk);
  // CRC-32 starts from all ones and is inverted at the end, so an empty file gives 0. The low byte
  // of the state picks the table entry while the rest shifts down by eight bits. `size` may be
  // null when the caller needs the checksum alone.
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0;
  for (;;) {
    const int64_t got = stream.Read(buffer.data(), kCopyChunk);
    if (got <= 0) break;
    for (int64_t i = 0; i < got; ++i) crc = table[(crc ^ buffer[i]) & 0xFF] ^ (crc >> 8);
    total += static_cast<uint64_t>(got);
  }
  if (size) *size = total;
  return crc ^ 0xFFFFFFFFu;
}

// Checks come first and the project file is written last, so a failure part of the way into a
// fresh folder leaves no project file, and the next open is not refused for holding a project. The
// choice of archive is settled before the folder is created.
OpenResult OpenProject(const fs::path& image_path, const fs::path& folder,
                       const OpenOptions& options, const ProjectListener& listener) {
  if (Exists(folder / kProjectFileName) && !options.force) {
    throw ProjectRefusal(folder.string() + " holds a project already (" + kProjectFileName +
                         "); build it with binrepack build " + folder.string() +
                         ", or open again with --force, which replaces its files and edits");
  }
  disc::DiscImage image = disc::DiscImage::Open(image_path);
  const disc::FileSystem files = disc::FileSystem::Read(image);
  const std::vector<ArchiveInImage> archives = FindArchives(image, files);
  std::string list;
  for (const auto& found : archives) {
    list += "\n  " + found.path + " (" + std::to_string(found.size) + " bytes)";
  }
  std::string chosen;
  if (!options.archive.empty()) {
    const disc::DiscEntry& entry = disc::FindFile(image, files, options.archive);
    // The path is taken from the entry found and not from the option as typed, since the
    // comparison below is with the paths that FindArchives copied from the same entries.
    chosen = entry.path;
    if (std::none_of(archives.begin(), archives.end(),
                     [&](const ArchiveInImage& a) { return a.path == chosen; })) {
      throw ProjectRefusal(chosen + " in " + image_path.string() +
                           " does not look like a BIN archive" +
                           (archives.empty() ? std::string("; no file of the image does")
                                             : "; these files do:" + list));
    }
  } else if (archives.empty()) {
    throw ProjectRefusal("no file of " + image_path.string() +
                         " looks like a BIN archive (binrepack disc list shows its files)");
  } else if (archives.size() > 1) {
    throw ProjectRefusal(Plural(archives.size(), "file", "files") + " of " + image_path.string() +
                         " look like BIN archives; say which with --archive PATH:" + list);
  } else {
    chosen = archives.front().path;
  }
  const disc::DiscEntry& entry = disc::FindFile(image, files, chosen);
  Step(listener, "Found the archive " + entry.path + " (" + std::to_string(entry.size) +
                     " bytes at sector " + std::to_string(entry.sector) + ") in " +
                     image_path.string());

  OpenResult result;
  // Stored as an absolute path so that a later build finds the image from whatever directory it is
  // started in.
  result.project.image = fs::absolute(image_path).lexically_normal();
  result.project.path = entry.path;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw Error("cannot make the folder " + folder.string() + ": " + error.message());
  result.archive_file = ArchiveFile(folder, result.project);
  result.unpacked = UnpackedFolder(folder, result.project);
  // An archive can share its name with the image, for example when FOLDER is the image's own
  // folder. Extracting would then replace the very file being read, so both the opened path and
  // its data file are compared.
  if (SameFile(result.archive_file, image.Path()) ||
      SameFile(result.archive_file, image.DataFile())) {
    throw ProjectRefusal(result.archive_file.string() +
                         " is the image itself; give another FOLDER");
  }

  // Taken out through a temporary file: an archive there already that holds something else
  // (a pack of it) is replaced only with --force.
  fs::path taken = result.archive_file;
  taken += ".new";
  ExtractTo(image, entry, taken, listener);
  // The bytes are compared before anything is replaced, so opening again over an identical archive
  // needs no --force, while an archive that was changed in place is kept. The temporary file is
  // removed before the refusal is thrown.
  if (Exists(result.archive_file) && !options.force && !FilesEqual(taken, result.archive_file)) {
    fs::remove(taken, error);
    throw ProjectRefusal(result.archive_file.string() + " exists and differs from " + entry.path +
                         " of the image; --force replaces it");
  }
  fs::rename(taken, result.archive_file, error);
  if (error) {
    fs::remove(taken, error);
    throw Error("cannot write " + result.archive_file.string() + ": " + error.message());
  }
  // This fills both the checksum and the size from the file on disk. BuildProject later compares
  // the original image and the project's archive against this pair.
  result.project.crc = FileCrc32(result.archive_file, &result.project.size);
  Step(listener, "Extracted " + entry.path + " to " + result.archive_file.string() + " (CRC-32 " +
                     Hex(result.project.crc) + ")");

  ForwardingObserver observer(listener);
  UnpackOptions unpack;
  unpack.force = options.force;
  unpack.jobs = options.jobs;
  Unpack(result.archive_file, result.unpacked, observer, unpack);
  // The extracted archive is scanned again here to get the number of entries for the result and
  // the progress line.
  const ScannedArchive scanned = OpenAndScan(result.archive_file, FileMode::kOpenReadShared);
  result.entries = scanned.entries.size();
  Step(listener, "Unpacked " + Plural(result.entries, "entry", "entries") + " into " +
                     result.unpacked.string());

  // Pictures in the unpacked folder are exported as PNG files beside the entries for editing;
  // BuildProject imports them again. The callback turns three kinds of event into warnings, none
  // of which stops the opening, and other kinds pass without a message here.
  const FolderExportSummary exported = ExportFolderTims(
      result.unpacked, UnpackedEntryFiles(result.unpacked, ".png"), 0, options.force,
      [&listener](const FolderExportEvent& event) {
        if (event.kind == FolderExportEvent::Kind::kRefused) {
          Warn(listener, event.name + ": not exported: " + event.text);
        } else if (event.kind == FolderExportEvent::Kind::kKept) {
          Warn(listener, event.png_name + " kept: it shows another picture than " + event.name);
        } else if (event.kind == FolderExportEvent::Kind::kWarning) {
          Warn(listener, event.name + ": " + event.text);
        }
      },
      nullptr, options.jobs);
  result.pictures = exported.exported;
  Step(listener, exported.Text("--force replaces them"));

  WriteProject(folder, result.project);
  Step(listener, "Project written: " + (folder / kProjectFileName).string());
  return result;
}

// Finds the image a build starts from. The image has to be opened first because project.image may
// be a cue sheet, while the kept copy is named after the data file: game.bin is kept as
// game.bin.orig. Without a kept copy the recorded image is still the original.
fs::path OriginalImage(const ProjectFile& project) {
  disc::DiscImage image = disc::DiscImage::Open(project.image);
  fs::path original = image.DataFile();
  original += ".orig";
  return Exists(original) ? original : project.image;
}

// Looks for the same kept copy as OriginalImage but falls back to the data file itself, so for a
// cue sheet the result is the file with the sectors and not the sheet.
fs::path OriginalData(const ProjectFile& project) {
  disc::DiscImage image = disc::DiscImage::Open(project.image);
  fs::path original = image.DataFile();
  original += ".orig";
  return Exists(original) ? original : image.DataFile();
}

// Runs in a fixed order: check the record, import pictures, check the folder, pack into a
// temporary copy, check the room, write the image, read it back, record it. The image is not
// touched before the packed archive is known to fit or may be relocated, so a refusal up to that
// point leaves it as it was.
BuildResult BuildProject(const fs::path& folder, const BuildOptions& options,
                         const ProjectListener& listener) {
  ProjectFile project = ReadProject(folder);
  const fs::path archive = ArchiveFile(folder, project);
  const fs::path unpacked = UnpackedFolder(folder, project);
  BuildResult result;

  // The original: the image opened, or what an in-place build kept of it.
  const fs::path original_path = OriginalImage(project);
  disc::DiscImage original = disc::DiscImage::Open(original_path);
  const disc::FileSystem original_files = disc::FileSystem::Read(original);
  const disc::DiscEntry& entry = disc::FindFile(original, original_files, project.path);
  {
    // The archive in the original must still be the one the project was opened from.
    fs::path check = folder / ".binrepack-original.tmp";
    ExtractTo(original, entry, check, listener);
    uint64_t size = 0;
    const uint32_t crc = FileCrc32(check, &size);
    std::error_code ignored;
    // Removed before the comparison, so the refusal below leaves no temporary file behind.
    fs::remove(check, ignored);
    if (size != project.size || crc != project.crc) {
      throw ProjectRefusal(project.path + " in " + original_path.string() + " is not the archive " +
                           "this project was opened from (" + std::to_string(size) +
                           " bytes, CRC-32 " + Hex(crc) + "; the project recorded " +
                           std::to_string(project.size) + " bytes, CRC-32 " + Hex(project.crc) +
                           "); nothing was written");
    }
  }
  uint64_t archive_size = 0;
  // The order of the two tests matters: FileCrc32 fills archive_size, and || evaluates it before
  // the size is compared. Packing starts from a copy of this file, so one that was packed in place
  // would no longer be the known starting point.
  if (FileCrc32(archive, &archive_size) != project.crc || archive_size != project.size) {
    throw ProjectRefusal(archive.string() + " is no longer the archive taken out of the image; " +
                         "open the project again (binrepack open --force); nothing was written");
  }
  result.original_size = project.size;
  Step(listener, "Original: " + project.path + " in " + original_path.string() + " (" +
                     std::to_string(project.size) + " bytes, CRC-32 " + Hex(project.crc) + ")");

  // Pictures: every refusal before anything is written.
  const std::vector<fs::path> entry_files = UnpackedEntryFiles(unpacked, ".png");
  // All refusals are gathered before throwing, so the user sees the whole list at once instead of
  // one picture for each attempt. An empty refusal marks a picture that can be imported.
  std::string refusals;
  int refused = 0;
  for (const PictureNotImported& picture : FindPicturesNotImported(unpacked, entry_files)) {
    if (picture.refusal.empty()) continue;
    ++refused;
    refusals += "\n  " + picture.png_name + " -> " + picture.name + ": " + picture.refusal;
  }
  if (refused > 0) {
    throw ProjectRefusal(Plural(refused, "picture", "pictures") +
                         " would be refused by the import; nothing was written:" + refusals);
  }
  // The import must come before ArchiveStatus and Pack, because both look at the entry files in
  // the unpacked folder; run later, it would leave the edited pictures out of the change count and
  // the archive.
  const FolderImportSummary imported =
      ImportFolderPngs(unpacked, entry_files, std::nullopt, false, nullptr, options.jobs);
  Step(listener, "Pictures: " + imported.Text());

  ForwardingObserver observer(listener);
  StatusOptions status_options;
  status_options.jobs = options.jobs;
  const StatusReport status = ArchiveStatus(archive, unpacked, observer, status_options);
  result.entries = static_cast<int>(status.entries.size());
  result.entries_changed = status.changed;
  // Any of these counts above zero stops the build here, before a temporary archive is made and
  // long before the image is written.
  if (status.missing || status.left_out || status.damaged || status.refused) {
    throw ProjectRefusal("the unpacked folder " + unpacked.string() + " does not pack as it is (" +
                         std::to_string(status.missing) + " missing, " +
                         std::to_string(status.left_out) + " left out, " +
                         std::to_string(status.refused) + " refused; see binrepack status " +
                         archive.string() + " " + unpacked.string() + "); nothing was written");
  }
  Step(listener, "Entries: " + std::to_string(status.changed) + " of " +
                     Plural(status.entries.size(), "entry", "entries") + " changed");

  // Packed into a copy: the project's archive stays the one taken out of the image.
  fs::path packed = folder / ".binrepack-build.tmp";
  // Deletes a temporary file on every way out of the function, exceptions included. The removal
  // uses an error_code because a destructor that throws during unwinding would end the program.
  // The packed file has to live until the read-back comparison, so its guard belongs to the
  // function's scope and not to a block.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } remove_packed{packed};
  // Pack changes the archive it is given, so it works on this copy. Packing the project's own
  // archive would make the next build fail the checksum test above.
  CopyWhole(archive, packed);
  PackOptions pack;
  pack.keep_unchanged = true;
  pack.preset = options.preset;
  pack.jobs = options.jobs;
  const PackResult pack_result = Pack(packed, unpacked, observer, pack);
  result.kept_as_stored = pack_result.unchanged_kept;
  result.raw_padded = pack_result.raw_padded;
  result.archive_size = static_cast<uint64_t>(fs::file_size(packed));
  result.archive_sectors = disc::SectorsFor(result.archive_size);
  result.file_sectors = disc::SectorsFor(entry.size);
  Step(listener,
       "Packed: " + std::to_string(result.archive_size) + " bytes (was " +
           std::to_string(project.size) + "), " +
           Plural(static_cast<uint64_t>(pack_result.unchanged_kept), "entry", "entries") +
           " kept as stored" +
           (pack_result.raw_padded ? ", " +
                                         Plural(static_cast<uint64_t>(pack_result.raw_padded),
                                                "raw entry", "raw entries") +
                                         " padded to a multiple of 4 bytes"
                                   : std::string()));

  // The comparison is in sectors and not in bytes, because the unused tail of the last sector is
  // available too. With 2048-byte sectors, a file of 5000 bytes occupies 3, so an archive of 6144
  // bytes fits and one of 6145 needs a fourth. With --relocate a larger archive is let through to
  // ReplaceFile.
  if (result.archive_sectors > result.file_sectors && !options.relocate) {
    // Widened before the multiplication so that the product is formed in 64 bits.
    const uint64_t room = uint64_t{result.file_sectors} * disc::kForm1DataSize;
    throw ProjectRefusal(
        "the packed archive is " + std::to_string(result.archive_size) + " bytes and needs " +
        Plural(result.archive_sectors, "sector", "sectors") + ", but " + project.path + " has " +
        Plural(result.file_sectors, "sector", "sectors") + " (" + std::to_string(room) +
        " bytes): " + std::to_string(result.archive_size - room) +
        " bytes too many. Nothing was written. Recompress harder (--preset x), shrink the "
        "edit, or give --relocate to move the archive after the last used sector (a game "
        "that reads the file by sector number will not find it)");
  }
  Step(listener, "Fits: " + Plural(result.archive_sectors, "sector", "sectors") + " of " +
                     std::to_string(result.file_sectors));

  // The image: a copy of the original beside it, or the original itself.
  disc::DiscImage opened = disc::DiscImage::Open(project.image);
  const bool cue = Lower(project.image.extension().string()) == ".cue";
  const fs::path data_file = opened.DataFile();
  // The same choice as in OriginalData: the kept copy when there is one, otherwise the data file.
  // Using it in both modes keeps edits of an earlier in-place build out of this one.
  fs::path source_data = data_file;
  source_data += ".orig";
  if (!Exists(source_data)) source_data = data_file;
  if (options.in_place) {
    if (const auto kept = KeepOriginal(data_file)) {
      Step(listener, "Original kept as " + kept->string());
    } else {
      // An earlier build kept it: the image starts again from it.
      CopyWhole(source_data, data_file);
    }
    result.image_written = project.image;
    result.data_written = data_file;
  } else {
    // For a cue sheet both names come from the sheet's stem: disc.cue with track.bin gives
    // disc-mod.cue and disc-mod.bin. For a plain image the one file is both the image and its
    // data.
    result.data_written = ModName(data_file, cue ? project.image : data_file);
    result.image_written = cue ? ModName(project.image, project.image) : result.data_written;
    // The derived name can still hit the original, for example when disc.cue already names
    // disc-mod.bin as its data file. This has to be tested before CopyWhole, which would replace
    // that file.
    if (SameFile(result.data_written, source_data) || SameFile(result.data_written, data_file) ||
        SameFile(result.image_written, project.image)) {
      throw ProjectRefusal(result.data_written.string() + " is the original image itself");
    }
    CopyWhole(source_data, result.data_written);
    if (cue) {
      // The sheet is rewritten from the original one and must name the new data file before
      // ReplaceFile opens the image through it; otherwise the replacement would go into the
      // original data.
      WriteText(result.image_written,
                RewriteCueSheet(ReadText(project.image), project.image.parent_path(), data_file,
                                result.data_written.filename().string()));
    }
  }
  disc::ReplaceOptions replace;
  replace.relocate = options.relocate;
  replace.stop_requested = listener.stop_requested;
  // The image at this point is a full copy of the original data, and the packed archive goes in
  // under the path recorded in the project.
  const disc::ReplaceResult replaced =
      disc::ReplaceFile(result.image_written, project.path, packed, replace);
  result.relocated = replaced.relocated;
  if (replaced.relocated) {
    Warn(listener, project.path + " moved from sector " + std::to_string(replaced.old_sector) +
                       " to sector " + std::to_string(replaced.new_sector) +
                       "; a game that reads the file by sector number will not find it");
  }
  Step(listener, "Image written: " + result.image_written.string() +
                     (cue ? " + " + result.data_written.filename().string() : std::string()));

  // Read back: the archive in the new image is the one packed, and it decodes; each raw sector
  // carries sound checks.
  disc::DiscImage written = disc::DiscImage::Open(result.image_written);
  const disc::FileSystem written_files = disc::FileSystem::Read(written);
  const disc::DiscEntry& written_entry = disc::FindFile(written, written_files, project.path);
  fs::path read_back = folder / ".binrepack-verify.tmp";
  Remove remove_read_back{read_back};
  ExtractTo(written, written_entry, read_back, listener);
  // Comparing bytes shows that the image holds the packed archive; Verify then shows that this
  // archive can be decoded. Either check alone would miss the other's failure.
  if (!FilesEqual(read_back, packed)) {
    throw Error(project.path + " in " + result.image_written.string() +
                " does not read back as the archive packed");
  }
  const VerifyReport report = Verify(read_back, observer);
  if (!report.Sound()) {
    throw Error(project.path + " in " + result.image_written.string() + ": entry " +
                std::to_string(report.problems.front().number) + " (" +
                report.problems.front().name + "): " + report.problems.front().message);
  }
  std::string sectors = "2048-byte sectors carry no EDC/ECC";
  // Only raw images store EDC/ECC in their sectors. For 2048-byte sectors there is nothing to
  // check, sectors_checked is not set here and the final line says so.
  if (written.Layout() == disc::ImageLayout::kRaw) {
    const disc::SectorReport checked = disc::VerifySectors(written);
    if (!checked.bad.empty()) {
      throw Error(result.image_written.string() + ": " +
                  Plural(checked.bad.size(), "sector is", "sectors are") +
                  " bad, the first sector " + std::to_string(checked.bad.front().sector));
    }
    result.sectors_checked = checked.audio_from;
    sectors = Plural(checked.audio_from, "sector", "sectors") + " with sound EDC/ECC";
  }
  Step(listener, "Verified: " +
                     Plural(static_cast<uint64_t>(report.compressed_count),
                            "compressed entry decodes", "compressed entries decode") +
                     " in the new image, " + sectors);

  // Recorded only after every check has passed, so a failed build leaves the previous Built= in
  // place. Image= is not changed, and the next build starts from the original again.
  project.built = fs::absolute(result.image_written).lexically_normal();
  WriteProject(folder, project);
  return result;
}

const std::vector<std::string>& KnownEmulators() {
  static const std::vector<std::string> names = {"mednafen", "duckstation", "duckstation-qt",
                                                 "pcsx-redux"};
  return names;
}

// Splits on spaces and tabs, with quotes and backslashes much as in a shell. Inside single quotes
// a backslash is an ordinary character; elsewhere it takes the next character literally, so a
// Windows path needs single quotes or doubled backslashes. A backslash at the very end is kept.
std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < command.size()) {
        word += command[++i];
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Tracked apart from `word` so that an empty pair of quotes still yields an empty argument.
      // A quote may also open in the middle of a word: a"b c"d is the single word ab cd.
      in_word = true;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (quote) throw Error("the command " + command + " has an open quote");
  if (in_word) words.push_back(word);
  return words;
}

// The command is split before the path is put in, so an image path with spaces stays one argument
// and needs no quoting. Just a word that is exactly {image} is replaced; in --disc={image} the
// text stays as it is, and the path is added at the end.
std::vector<std::string> EmulatorArguments(const std::string& command, const fs::path& image) {
  std::vector<std::string> words = SplitCommand(command);
  if (words.empty()) throw Error("the emulator command is empty");
  bool placed = false;
  for (std::string& word : words) {
    if (word == "{image}") {
      word = image.string();
      placed = true;
    }
  }
  if (!placed) words.push_back(image.string());
  return words;
}

std::string FindOnPath(const std::vector<std::string>& names, const std::string& path_list) {
#ifdef _WIN32
  constexpr char kSeparator = ';';
#else
  constexpr char kSeparator = ':';
#endif
  // The names form the outer loop, so their order outranks that of the folders: the first name
  // found in the last folder wins over the second name in the first folder.
  for (const std::string& name : names) {
    size_t start = 0;
    while (start <= path_list.size()) {
      // With no further separator, find gives npos and min turns it into the end of the list.
      // `start` then becomes size + 1, which ends the loop.
      const size_t end = std::min(path_list.find(kSeparator, start), path_list.size());
      const std::string folder = path_list.substr(start, end - start);
      start = end + 1;
      // An empty element is skipped, so it does not stand for the current directory.
      if (folder.empty()) continue;
      for (const char* suffix : {"", ".exe"}) {
        const fs::path candidate = fs::path(folder) / (name + suffix);
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) {
#ifndef _WIN32
          // A regular file without execute permission is passed over and the search goes on.
          if (::access(candidate.c_str(), X_OK) != 0) continue;
#endif
          return candidate.string();
        }
      }
    }
  }
  return "";
}

// Candidates are tried in order, the one beside the executable first. The first file that exists
// decides, even when it holds no command: the result then carries its path with an empty command,
// while no file at all gives an empty path too.
RunSetting WindowRunSetting(const fs::path& executable) {
  std::vector<fs::path> candidates;
  if (!executable.empty()) candidates.push_back(executable.parent_path() / "binrepack-gui.ini");
#ifdef _WIN32
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
    candidates.push_back(fs::path(appdata) / "binrepack" / "binrepack-gui.ini");
  }
#else
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG specification asks, and the folder under
  // HOME is used instead.
  if (config && *config == '/') {
    candidates.push_back(fs::path(config) / "binrepack" / "binrepack-gui.ini");
  } else if (home && *home) {
    candidates.push_back(fs::path(home) / ".config" / "binrepack" / "binrepack-gui.ini");
  }
#endif
  for (const fs::path& ini : candidates) {
    std::error_code error;
    if (!fs::is_regular_file(ini, error)) continue;
    return {ini, IniValue(ReadText(ini), "Run", "Command")};
  }
  return {};
}

// Starts the program without waiting for it to end, yet still reports a failed start. The first
// argument is the program, looked up on PATH when it holds no slash. On POSIX two forks detach it:
// the caller reaps the short-lived child, and the grandchild that becomes the program is left to
// the system, so no zombie stays behind.
void StartDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw Error("no program to start");
#ifdef _WIN32
  std::vector<const char*> argv;
  for (const auto& word : arguments) argv.push_back(word.c_str());
  argv.push_back(nullptr);
  if (_spawnvp(_P_DETACH, argv[0], argv.data()) == -1) {
    throw Error("cannot start " + arguments[0] + ": " + std::strerror(errno));
  }
#else
  std::vector<char*> argv;
  // The pointers refer to the strings in `arguments`, which stay alive for the whole call. execvp
  // takes non-const pointers but does not change the text.
  for (const auto& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // The grandchild reports a failed exec through the pipe, which closes on a successful one.
  int report[2];
  if (::pipe(report) != 0)
    throw Error(std::string("cannot start a process: ") + std::strerror(errno));
  ::fcntl(report[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, because close may overwrite errno.
    const int saved = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw Error(std::string("cannot start a process: ") + std::strerror(saved));
  }
  if (child == 0) {
    ::setsid();
    // The child leads the new session after setsid; the grandchild does not, so it cannot pick up
    // a controlling terminal by opening one.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::close(report[0]);
      // Standard input comes from /dev/null so that the program does not compete with the terminal
      // for input. Output and errors still go where the caller's go.
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) {
        ::dup2(null, 0);
        ::close(null);
      }
      ::execvp(argv[0], argv.data());
      // Reached only when execvp failed, since a successful one does not return. The error number
      // goes through the pipe, and _exit leaves without flushing buffers that were copied from the
      // parent.
      const int saved = errno;
      [[maybe_unused]] ssize_t ignored = ::write(report[1], &saved, sizeof saved);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  // Waits for the first child alone, which exits right after its fork, so this does not last as
  // long as the program runs. A wait interrupted by a signal is repeated.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = 0;
  ssize_t got;
  // Blocks until the grandchild's exec is decided. A successful exec closes the last write end and
  // read returns 0; a failed one delivers the error number. This works because the parent has
  // closed its own write end above; otherwise the end of the pipe would never come.
  while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A nonzero exit means that the second fork failed. No program was tried then, and the pipe
  // holds no error number to show.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Error("cannot start " + arguments[0] + ": the process could not be made");
  }
  if (got == static_cast<ssize_t>(sizeof failure)) {
    throw Error("cannot start " + arguments[0] + ": " + std::strerror(failure));
  }
#endif
}

}  // namespace binrepack::project
