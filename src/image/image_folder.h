// Every TIM of an unpacked folder to PNG and back: the work of "images export" and "images
// import", shared by the command line and the window. The caller names the entry files (it
// reads them from the folder's file list); this layer knows nothing of archives.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace binrepack {

// A path as the messages name it: relative to the folder when it lies inside it.
std::string RelativeName(const std::filesystem::path& path, const std::filesystem::path& folder);

// Something an export has to tell, as it happens.
struct FolderExportEvent {
  enum class Kind {
    kWritten,  // png_name written from name
    kKept,     // png_name kept: it shows another picture than name (edits not imported yet)
    kRefused,  // name not exported: text says why
    kWarning,  // name exported, with text to know (a mixed-mode TIM, ...)
  };
  Kind kind = Kind::kWritten;
  std::string name;      // the entry file, relative to the folder
  std::string png_name;  // its picture, relative to the folder
  std::string text;
};

struct FolderExportSummary {
  int exported = 0;
  int unchanged = 0;  // pictures already up to date
  int kept = 0;
  int refused = 0;
  int not_tims = 0;  // entry files that are not TIMs
  bool stopped = false;
  // "Exported 3 TIMs to PNG, 1 already up to date, 1 kept (HINT), 1 refused; 2 entry files
  // are not TIMs"; `kept_hint` says what to do about kept pictures.
  std::string Text(const std::string& kept_hint) const;
  bool AllExported() const { return kept == 0 && refused == 0 && !stopped; }
};

// Told after each file (`done` of `total`), for a progress line.
using FolderProgress = std::function<void(size_t done, size_t total)>;

// Writes NAME.png beside every file of `files` that is a TIM by its content, with `palette`;
// a picture that shows edits not imported yet is kept unless `overwrite`. One refused file does
// not stop the others. `listener` hears each event in the order of `files`, on the calling
// thread; `stop`, when set, stops the run between files. The files are read and written on
// `jobs` threads (0: one per core); the pictures and the events are the same whatever the
// number. `progress`, on the calling thread, hears of each file done.
FolderExportSummary ExportFolderTims(const std::filesystem::path& folder,
                                     const std::vector<std::filesystem::path>& files, int palette,
                                     bool overwrite,
                                     const std::function<void(const FolderExportEvent&)>& listener,
                                     const std::atomic<bool>* stop = nullptr, int jobs = 0,
                                     const FolderProgress& progress = {});

struct FolderImportItem {
  enum class State { kSkipped, kImported, kUnchanged, kRefused };
  State state = State::kSkipped;
  std::string png_name;  // relative to the folder
  std::string name;      // the TIM it goes into, relative to the folder
  std::vector<std::string> notes;
  std::string reason;  // why it was refused
  // For a picture whose palette could not be decided: the command that imports it, with N
  // standing for the palette.
  std::string command;
};

struct FolderImportSummary {
  std::vector<FolderImportItem> items;  // in the order of the pictures' names
  size_t imported = 0;
  size_t unchanged = 0;
  size_t refused = 0;
  bool stopped = false;
  // "Imported 2, unchanged 5, refused 1 (8 pictures)".
  std::string Text() const;
};

// Turns every NAME.png beside a file of `files` that differs from that TIM's picture back
// into the TIM (rewritten safely), with `palette` or, without one, the palette each picture's
// text names. A picture that two entry files share, that does not fit or does not read is
// refused (one whose palette cannot be decided names the command that imports it); the others
// still go in. `stop`, when set, stops before the pictures not started. The pictures are
// imported on `jobs` threads (0: one per core; most of an import's time is the wait for the
// disk to take each rewritten TIM, and those waits overlap); `progress` hears of each picture
// done, from the working threads, one call at a time.
FolderImportSummary ImportFolderPngs(const std::filesystem::path& folder,
                                     const std::vector<std::filesystem::path>& files,
                                     std::optional<int> palette, bool strict,
                                     const std::atomic<bool>* stop = nullptr, int jobs = 0,
                                     const FolderProgress& progress = {});

// A picture NAME.png beside an entry file NAME.* that is a TIM, that importing now would change
// it (or that the import would refuse, `refusal` saying why): an edit not imported yet.
struct PictureNotImported {
  std::string png_name;  // relative to the folder
  std::string name;      // the TIM, relative to the folder
  std::string refusal;   // empty when the import would go in
};

// The pictures of `files` that are edits not imported yet, in the order of their names.
// Pictures of files that are not well-formed TIMs are left out. The files are looked for on
// `jobs` threads (0: one per core).
std::vector<PictureNotImported> FindPicturesNotImported(
    const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files,
    int jobs = 1);

}  // namespace binrepack
