#include "ui/settings_location.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "io/utf8_path.h"

namespace binrepack {

namespace fs = std::filesystem;

bool CanWriteFile(const fs::path& path) {
  std::error_code error;
  if (fs::exists(path, error)) {
    // Opening for reading and writing neither creates nor cuts the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    return file.is_open();
  }
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, error)) return false;
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  fs::path probe = path;
  probe += ".probe-" + std::to_string(stamp) + "-" + std::to_string(counter++);
  bool created = false;
  {
    std::ofstream file(probe, std::ios::binary);
    created = file.is_open();
  }
  if (created) fs::remove(probe, error);
  return created;
}

fs::path SettingsPathFor(const fs::path& executable, const std::string& config_home,
                         const std::string& home) {
  fs::path beside = executable;
  beside.replace_extension(".ini");
  if (CanWriteFile(beside)) return beside;
  fs::path config;
  if (!config_home.empty() && fs::path(config_home).is_absolute()) {
    config = PathFromUtf8(config_home);
  } else if (!home.empty()) {
    config = PathFromUtf8(home) / ".config";
  } else {
    return beside;
  }
  return config / "binrepack" / beside.filename();
}

fs::path SettingsPathFor(const fs::path& executable) {
#ifdef _WIN32
  // The wide environment: the narrow one garbles a user name beyond the ANSI code page.
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  return SettingsPathFor(executable, appdata ? Utf8FromWide(appdata) : std::string(), "");
#else
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  return SettingsPathFor(executable, env("XDG_CONFIG_HOME"), env("HOME"));
#endif
}

}  // namespace binrepack
