// Where the window keeps its settings file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace binrepack {

// The file settings are written to, and the one they are read from when that one does not
// exist yet (an older file beside the executable, read until the first write moves it).
class SettingsLocation {
 public:
  SettingsLocation() = default;
  // One file for reading and writing.
  SettingsLocation(std::filesystem::path path)  // NOLINT: a path is a location
      : write_path_(std::move(path)) {}
  SettingsLocation(std::filesystem::path write_path, std::filesystem::path fallback_read_path)
      : write_path_(std::move(write_path)), fallback_read_path_(std::move(fallback_read_path)) {}

  bool Empty() const { return write_path_.empty(); }
  const std::filesystem::path& WritePath() const { return write_path_; }
  const std::filesystem::path& FallbackReadPath() const { return fallback_read_path_; }
  // The file to read now: the written one once it exists, else the fallback (if any).
  std::filesystem::path ReadPath() const;

 private:
  std::filesystem::path write_path_;
  std::filesystem::path fallback_read_path_;
};

// Tells whether new files can be created in a folder.
using FolderWritableCheck = std::function<bool(const std::filesystem::path& folder)>;

// The settings file of a program is named after it with the extension ".ini"
// (/opt/tools/app keeps its settings in /opt/tools/app.ini):
//   - when the executable's folder can be written, the file beside the executable is read and
//     written;
//   - when it cannot (an installed copy in a protected folder), the file goes to the user's
//     configuration folder: `config_home` (the value of XDG_CONFIG_HOME) when it is an absolute
//     path, else `home`/.config, with the subfolder binrepack/. It is read there once it
//     exists; until then the one beside the executable, if any, is read, so its settings are
//     kept.
// Without a configuration folder the file beside the executable is used.
SettingsLocation SettingsLocationFor(const std::filesystem::path& executable,
                                     const std::string& config_home, const std::string& home,
                                     const FolderWritableCheck& can_write);

// SettingsLocationFor with this process's environment (on Windows the configuration folder is
// APPDATA) and CanCreateFileIn.
SettingsLocation SettingsLocationFor(const std::filesystem::path& executable);

// True when a file can be created in the folder (what a safe replacement of a file in it
// needs). Creates nothing that stays.
bool CanCreateFileIn(const std::filesystem::path& folder);

}  // namespace binrepack
