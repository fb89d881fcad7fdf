#include "ui/settings_location.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace binrepack {

namespace fs = std::filesystem;

fs::path SettingsLocation::ReadPath() const {
  std::error_code error;
  if (fallback_read_path_.empty() || fs::exists(write_path_, error)) return write_path_;
  return fallback_read_path_;
}

bool CanCreateFileIn(const fs::path& folder_path) {
  std::error_code error;
  const fs::path folder = folder_path.empty() ? fs::path(".") : folder_path;
  if (!fs::is_directory(folder, error)) return false;
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  const fs::path probe =
      folder / (".binrepack-probe-" + std::to_string(stamp) + "-" + std::to_string(counter++));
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
  if (!config_home.empty() && fs::path(config_home).is_absolute()) {
    config = config_home;
  } else if (!home.empty()) {
    config = fs::path(home) / ".config";
  } else {
    return SettingsLocation(beside);
  }
  return SettingsLocation(config / "binrepack" / beside.filename(), beside);
}

SettingsLocation SettingsLocationFor(const fs::path& executable) {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
#ifdef _WIN32
  return SettingsLocationFor(executable, env("APPDATA"), "", CanCreateFileIn);
#else
  return SettingsLocationFor(executable, env("XDG_CONFIG_HOME"), env("HOME"), CanCreateFileIn);
#endif
}

}  // namespace binrepack
