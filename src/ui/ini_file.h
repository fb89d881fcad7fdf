// A settings file in the Windows profile format, read and written by our own code:
//
//   ; comment
//   [Section]
//   Key=Value
//
// Section and key names compare without regard to ASCII case. Every write updates or appends
// one key and writes the file at once; every other line (other sections, unknown keys,
// comments, blank lines) stays as it was, with its own line ending. New lines end with CR LF.
//
// A write never leaves a cut file behind: the new text goes to a temporary file beside the
// target, which is flushed to the disk and renamed over it, keeping its permissions. On a full
// disk the old file stays exactly as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/error.h"

namespace binrepack {

// A settings file that could not be written: "Unable to write to %s", then the system's
// reason when there is one.
class IniWriteError : public Error {
 public:
  explicit IniWriteError(const std::filesystem::path& path, const std::string& reason = {});
};

class IniFile {
 public:
  // Reads the file if it exists; a missing or unreadable file reads as empty.
  explicit IniFile(std::filesystem::path path);
  // Reads `read_path` and writes to `write_path`: the first write there starts from what was
  // read, so settings move from one place to the other whole.
  IniFile(const std::filesystem::path& read_path, std::filesystem::path write_path);

  // The file written to.
  const std::filesystem::path& Path() const { return path_; }

  // The value of a key, without the blanks around it and without one pair of enclosing
  // quotes; nothing when the section or the key is missing. The first matching section and
  // the first matching key in it count.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& default_value) const;

  // Sets one key (appending the key, or the section and the key, where missing) and writes
  // the whole file. A line break in `value` is not allowed: the caller encodes it. Raises
  // IniWriteError when the file cannot be written (a missing folder is created first); the
  // file then stays as it was.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Sets several keys of one section, in this order, and writes the file once.
  void WriteStrings(std::string_view section,
                    const std::vector<std::pair<std::string, std::string>>& values);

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

  void Load(const std::filesystem::path& path);
  static std::optional<std::string_view> SectionName(std::string_view line);
  static std::optional<KeyLine> ParseKeyLine(std::string_view line);
  // Index of the first line of the section's header, or nothing.
  std::optional<size_t> FindSection(std::string_view section) const;
  static std::optional<size_t> FindSection(const std::vector<Line>& lines,
                                           std::string_view section);
  void SetLine(std::vector<Line>& lines, std::string_view section, std::string_view key,
               std::string_view value) const;
  void Store(std::vector<Line> lines);

  std::filesystem::path path_;
  std::string bom_;  // a UTF-8 byte-order mark before the first line, kept
  std::vector<Line> lines_;
};

}  // namespace binrepack
