/*
 * Decides which settings file a program reads and writes. The one-argument SettingsLocationFor
 * reads the environment, picks a writability check and passes both to the four-argument overload,
 * which chooses the paths from its arguments alone. The result carries a write path and sometimes
 * a fallback, and ReadPath looks at the disk on each call, so its answer changes once the written
 * file exists.
 */
#include "ui/settings_location.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "io/utf8_path.h"

namespace binrepack {

namespace fs = std::filesystem;

fs::path SettingsLocation::ReadPath() const {
  std::error_code error;
  // The error_code overload reports a failed lookup as false instead of throwing, so a write path
  // that cannot be examined also leads to the fallback.
  if (fallback_read_path_.empty() || fs::exists(write_path_, error)) return write_path_;
  return fallback_read_path_;
}

bool CanCreateFileIn(const fs::path& folder_path) {
  std::error_code error;
  // A bare file name has an empty parent path, which stands for the current folder here.
  const fs::path folder = folder_path.empty() ? fs::path(".") : folder_path;
  if (!fs::is_directory(folder, error)) return false;
  // The counter keeps two probes apart even when they fall in the same clock tick or run on
  // different threads.
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path probe =
      folder / (".binrepack-probe-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  // The inner block closes the stream before the removal, since Windows refuses to delete a file
  // that is still open.
  bool created = false;
  {
    std::ofstream file(probe, std::ios::binary);
    created = file.is_open();
  }
  if (created) fs::remove(probe, error);
  return created;
}

SettingsLocation SettingsLocationFor(const fs::path& executable, const std::string& config_home,
                                     const std::string& home,
                                     const FolderWritableCheck& can_write) {
  fs::path beside = executable;
  beside.replace_extension(".ini");
  if (can_write(beside.parent_path())) return SettingsLocation(beside);
  fs::path config;
  // A relative value is passed over as if it were unset, and the home folder is tried next.
  if (!config_home.empty() && fs::path(config_home).is_absolute()) {
    config = PathFromUtf8(config_home);
  } else if (!home.empty()) {
    config = PathFromUtf8(home) / ".config";
  } else {
    return SettingsLocation(beside);
  }
  // With /usr/bin/app and home /home/u this writes /home/u/.config/binrepack/app.ini and falls
  // back to /usr/bin/app.ini.
  return SettingsLocation(config / "binrepack" / beside.filename(), beside);
}

namespace {

// An installed window (in a system folder of programs) keeps its settings in the user's
// configuration folder, even when the user could write beside it, as root can.
bool IsInstalledProgram(const fs::path& executable) {
#ifdef BINREPACK_INSTALLED_BINDIRS
  const std::string folders = BINREPACK_INSTALLED_BINDIRS;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::error_code error;
    const fs::path folder = folders.substr(start, end - start);
    // Compares the folders on disk rather than their spelling, so a symbolic link to a listed
    // folder matches; a folder that does not exist gives false.
    if (!folder.empty() && fs::equivalent(executable.parent_path(), folder, error)) return true;
    start = end + 1;
  }
#else
  (void)executable;
#endif
  return false;
}

}  // namespace

SettingsLocation SettingsLocationFor(const fs::path& executable) {
  FolderWritableCheck can_write = CanCreateFileIn;
  // Refusing every folder steers the other overload past the file beside the executable.
  if (IsInstalledProgram(executable)) can_write = [](const fs::path&) { return false; };
#ifdef _WIN32
  // The wide environment: the narrow one garbles a user name beyond the ANSI code page.
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  return SettingsLocationFor(executable, appdata ? Utf8FromWide(appdata) : std::string(), "",
                             can_write);
#else
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  return SettingsLocationFor(executable, env("XDG_CONFIG_HOME"), env("HOME"), can_write);
#endif
}

}  // namespace binrepack
