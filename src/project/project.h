// A project: a game's CD image, the archive inside it and the folder where it is edited. Open
// takes the archive out of the image and unpacks it; build puts the edits back into a new
// image and checks it; run starts an emulator on what was built. The command line and the
// window both work through these functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc/image.h"
#include "disc/iso9660.h"
#include "io/error.h"

namespace binrepack::project {

// The project file in the folder.
inline constexpr const char* kProjectFileName = "binrepack.ini";

// What the caller hears while a step runs: one line per step done, warnings, and whether to
// stop (asked between entries and sectors).
struct ProjectListener {
  std::function<void(const std::string& line)> step;
  std::function<void(const std::string& message)> warning;
  std::function<bool()> stop_requested;
};

// A refusal made before anything is written (an existing project, a picture the import would
// refuse, an archive that outgrows its sectors); its text says what to do.
class ProjectRefusal : public Error {
 public:
  using Error::Error;
};

// A file of the image that looks like a BIN archive.
struct ArchiveInImage {
  std::string path;  // "/DATA/GAME.BIN"
  uint32_t sector = 0;
  uint32_t size = 0;
};

// Every file of the image whose first bytes look like a BIN archive (LooksLikeBinArchive):
// Form 1 files only, in the order of the directories.
std::vector<ArchiveInImage> FindArchives(disc::DiscImage& image, const disc::FileSystem& fs);

// The project file's content.
struct ProjectFile {
  std::filesystem::path image;  // the image opened (absolute)
  std::string path;             // the archive's path inside it
  uint64_t size = 0;            // the archive's size at extraction
  uint32_t crc = 0;             // its CRC-32 at extraction
  std::filesystem::path built;  // the last image build wrote (empty before the first build)
};

// Reads FOLDER/binrepack.ini; Error naming it when it is missing or lacks a key.
ProjectFile ReadProject(const std::filesystem::path& folder);
// Writes it through a temporary file and a rename.
void WriteProject(const std::filesystem::path& folder, const ProjectFile& project);

// FOLDER/ARCHIVE-NAME, the archive as it was taken out of the image.
std::filesystem::path ArchiveFile(const std::filesystem::path& folder, const ProjectFile& project);
// The folder it is unpacked into: ARCHIVE-NAME_extract, beside it.
std::filesystem::path UnpackedFolder(const std::filesystem::path& folder,
                                     const ProjectFile& project);
// IMAGE-STEM_mod, beside the image.
std::filesystem::path DefaultProjectFolder(const std::filesystem::path& image);

// CRC-32 (the zlib polynomial) of a file; Error naming it when it cannot be read.
uint32_t FileCrc32(const std::filesystem::path& file, uint64_t* size = nullptr);

struct OpenOptions {
  std::string archive;  // the archive's path in the image; needed when several files look like one
  bool force = false;   // start again over an existing project (edits in it are replaced)
  int jobs = 0;         // threads for unpacking (0: one per core)
};

struct OpenResult {
  ProjectFile project;
  std::filesystem::path archive_file;
  std::filesystem::path unpacked;
  size_t entries = 0;
  int pictures = 0;  // PNGs written
};

// Finds the archive in `image`, extracts it into `folder`, unpacks it, exports its TIMs as
// PNGs and writes the project file. The image is only read. Refuses (ProjectRefusal) a folder
// that holds a project already, unless `force`; when no file or several files look like an
// archive and `archive` does not name one, says which (ProjectRefusal).
OpenResult OpenProject(const std::filesystem::path& image, const std::filesystem::path& folder,
                       const OpenOptions& options, const ProjectListener& listener);

struct BuildOptions {
  bool in_place = false;  // replace the image itself, keeping its data file as FILE.orig
  bool relocate = false;  // move the archive after the last used sector when it outgrows its own
  char preset = 0;        // the compressor's preset for the entries deflated again (0: default)
  int jobs = 0;
};

struct BuildResult {
  int entries = 0;
  int entries_changed = 0;
  int kept_as_stored = 0;
  int raw_padded = 0;
  uint64_t archive_size = 0;     // the new archive
  uint64_t original_size = 0;    // the archive taken out of the image
  uint32_t archive_sectors = 0;  // sectors the new archive needs
  uint32_t file_sectors = 0;     // sectors the file had in the image
  bool relocated = false;
  std::filesystem::path image_written;  // the cue sheet, or the image file
  std::filesystem::path data_written;   // the file holding the sectors
  uint32_t sectors_checked = 0;         // raw sectors whose EDC/ECC were checked (0: plain)
};

// The image build reads: the data file's FILE.orig when an in-place build made one, else the
// image itself.
std::filesystem::path OriginalImage(const ProjectFile& project);
// The file holding the original's sectors (the .bin of a cue sheet, the image file otherwise),
// or what an in-place build kept of it: what a patch of the built image applies to.
std::filesystem::path OriginalData(const ProjectFile& project);

// Imports the edited PNGs, packs the archive keeping unchanged entries as stored, checks that
// it fits the file's sectors, writes the image (IMAGE-STEM-mod beside the original, or the
// original itself with `in_place`) and checks it. Everything that can refuse refuses before
// the image is written (ProjectRefusal).
BuildResult BuildProject(const std::filesystem::path& folder, const BuildOptions& options,
                         const ProjectListener& listener);

// --- Running the built image ---------------------------------------------------------------

// The emulators tried, in order, when no command is set.
const std::vector<std::string>& KnownEmulators();

// Splits a command into words without a shell: blanks separate words, "..." and '...' quote
// (a backslash escapes the next character outside single quotes). Error on an open quote.
std::vector<std::string> SplitCommand(const std::string& command);

// The words of `command` with each word "{image}" replaced by the image's path; when no word
// is "{image}", the path is added as the last word.
std::vector<std::string> EmulatorArguments(const std::string& command,
                                           const std::filesystem::path& image);

// The first program of `names` found in the folders of `path_list` (as PATH gives them), or
// empty.
std::string FindOnPath(const std::vector<std::string>& names, const std::string& path_list);

// The window's settings file, as the window finds it beside `executable`'s folder or in the
// user's configuration folder (XDG_CONFIG_HOME, else HOME/.config, then binrepack/), and its
// [Run] Command= value; both empty when there is none.
struct RunSetting {
  std::filesystem::path ini;
  std::string command;
};
RunSetting WindowRunSetting(const std::filesystem::path& executable);

// Starts the program of `arguments` (its first word, looked up on PATH) detached from this
// process, and returns once it has started; Error naming it when it cannot be started.
void StartDetached(const std::vector<std::string>& arguments);

}  // namespace binrepack::project
