// A settings file in the Windows profile format, read and written by our own code:
//
//   ; comment
//   [Section]
//   Key=Value
//
// Section and key names compare without regard to ASCII case. Every write updates or appends
// one key and writes the file at once; every other line (other sections, unknown keys,
// comments, blank lines) stays as it was, with its own line ending. New lines end with CR LF.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/error.h"

namespace binrepack {

// A settings file that could not be written: "Unable to write to %s".
class IniWriteError : public Error {
 public:
  explicit IniWriteError(const std::filesystem::path& path);
};

class IniFile {
 public:
  // Reads the file if it exists; a missing or unreadable file reads as empty.
  explicit IniFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }

  // The value of a key, without the blanks around it and without one pair of enclosing
  // quotes; nothing when the section or the key is missing. The first matching section and
  // the first matching key in it count.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& default_value) const;

  // Sets one key (appending the key, or the section and the key, where missing) and writes
  // the whole file. A line break in `value` is not allowed: the caller encodes it. Raises
  // IniWriteError when the file cannot be written (a missing folder is created first).
  void WriteString(std::string_view section, std::string_view key, std::string_view value);

  // The file's content as it would be written.
  std::string Text() const;

 private:
  struct Line {
    std::string text;
    std::string ending;  // "\r\n", "\n", "\r" or "" for a last line without one
  };
  struct KeyLine {
    std::string_view key;
    std::string_view value;
  };

  static std::optional<std::string_view> SectionName(std::string_view line);
  static std::optional<KeyLine> ParseKeyLine(std::string_view line);
  // Index of the first line of the section's header, or nothing.
  std::optional<size_t> FindSection(std::string_view section) const;

  std::filesystem::path path_;
  std::string bom_;  // a UTF-8 byte-order mark before the first line, kept
  std::vector<Line> lines_;
};

}  // namespace binrepack
