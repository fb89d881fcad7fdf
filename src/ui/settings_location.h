// Where the window keeps its settings file.
#pragma once

#include <filesystem>
#include <string>

namespace binrepack {

// The settings file of a program: beside the executable, with its name and the extension
// ".ini" (/opt/tools/app keeps its settings in /opt/tools/app.ini). Where that file cannot be
// written (an installed copy in a protected folder), the user's configuration folder is used
// instead: `config_home` (the value of XDG_CONFIG_HOME) when it is an absolute path, else
// `home`/.config, with the subfolder binrepack/ and the same file name. Without either, the
// file beside the executable is kept.
std::filesystem::path SettingsPathFor(const std::filesystem::path& executable,
                                      const std::string& config_home, const std::string& home);

// SettingsPathFor with this process's environment (on Windows the configuration folder is
// APPDATA).
std::filesystem::path SettingsPathFor(const std::filesystem::path& executable);

// True when the file can be opened for writing, or, if it does not exist, when a file can be
// created in its folder. Creates nothing that stays.
bool CanWriteFile(const std::filesystem::path& path);

}  // namespace binrepack
