#include "archive/file_list.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "archive/bin_archive.h"
#include "archive/listed_name.h"
#include "io/convert.h"
#include "io/error.h"
#include "io/file_type.h"

namespace binrepack {

namespace {

namespace fs = std::filesystem;

// Sort weight of a byte: symbols, then digits, then letters without regard to case, then
// the bytes above ASCII; within a group by code.
int CollationWeight(unsigned char c) {
  if (c >= '0' && c <= '9') return 0x100 + c;
  if (c >= 'A' && c <= 'Z') return 0x200 + (c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') return 0x200 + c;
  if (c >= 0x80) return 0x300 + c;
  return c;
}

// Splits off the text before the next TAB and removes it with the TAB. Without a TAB the
// field is empty and nothing is removed.
std::string_view TakeField(std::string_view& rest) {
  const auto tab = rest.find('\t');
  if (tab == std::string_view::npos) return {};
  const std::string_view field = rest.substr(0, tab);
  rest.remove_prefix(tab + 1);
  return field;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    lines.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r') {
      ++end;
      if (end < text.size() && text[end] == '\n') ++end;
    } else if (end < text.size()) {
      ++end;  // LF
    }
    start = end;
  }
  return lines;
}

// No line that unpack writes comes near this; a longer one is no file list.
constexpr size_t kMaxLineLength = 1 << 20;

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

// Why line `k` may not parse, when the cause is a common editing accident; empty otherwise.
std::string LineHint(const std::vector<std::string_view>& lines, size_t k) {
  const std::string_view line = lines[k];
  if (k == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") {
    return "the list begins with a UTF-8 byte-order mark: save it without one";
  }
  if (IsBlank(line)) {
    bool last = true;
    for (size_t i = k + 1; i < lines.size(); ++i) last = last && IsBlank(lines[i]);
    return last ? "a blank line at the end of the list: remove it" : "the line is blank";
  }
  if (line.find('\t') == std::string_view::npos && line.find(' ') != std::string_view::npos) {
    return "the line has no TAB between its fields: were the tabs turned into spaces?";
  }
  return {};
}

}  // namespace

FileListError::FileListError(const std::string& list_name, int line, const std::string& cause,
                             const std::string& hint)
    : Error(DisplayName(list_name) + " line " + std::to_string(line) + ": " + DisplayName(cause) +
            (hint.empty() ? "" : " (" + hint + ")")),
      line_(line),
      cause_(cause) {}

TooManyLinesError::TooManyLinesError(const std::string& list_name, size_t max_lines)
    : Error("The file list " + DisplayName(list_name) + " has more lines than the archive has " +
            CountOf(max_lines, "entry", "entries")) {}

std::string FileListLine(uint32_t offset, int32_t index, uint32_t size, const std::string& name) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(offset));
  std::string line;
  line.reserve(name.size() + 32);
  line += hex;
  line += '\t';
  line += std::to_string(index);
  line += '\t';
  line += name;
  line += '\t';
  line += std::to_string(size);
  line += "\r\n";
  return line;
}

void WriteFileListLine(Stream& file_list, uint32_t offset, int32_t index, uint32_t size,
                       const std::string& name) {
  const std::string line = FileListLine(offset, index, size, name);
  file_list.WriteExact(line.data(), static_cast<int64_t>(line.size()));
}

int CompareFileListLines(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const int wa = CollationWeight(static_cast<unsigned char>(a[i]));
    const int wb = CollationWeight(static_cast<unsigned char>(b[i]));
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::vector<FileInfo> ParseFileList(std::string_view text, bool sort,
                                    const std::string& list_name) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<FileInfo> infos;
  infos.reserve(lines.size());
  // Parsed in the file's own order, so that an error names the line where the user sees it.
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string_view rest = lines[k];
    FileInfo info;
    info.line = static_cast<int>(k + 1);
    try {
      std::string hex(1, '$');
      hex.append(TakeField(rest));
      info.pos = static_cast<uint32_t>(StrToInt(hex));
      info.index = StrToInt(std::string(TakeField(rest)));
      info.name = std::string(TakeField(rest));
      info.size = static_cast<uint32_t>(StrToInt(std::string(rest)));
    } catch (const ConvertError& error) {
      throw FileListError(list_name, info.line, error.what(), LineHint(lines, k));
    }
    infos.push_back(std::move(info));
  }
  if (sort) {
    std::vector<size_t> order(lines.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&lines](size_t a, size_t b) {
      return CompareFileListLines(lines[a], lines[b]) < 0;
    });
    std::vector<FileInfo> sorted;
    sorted.reserve(infos.size());
    for (const size_t k : order) sorted.push_back(std::move(infos[k]));
    infos = std::move(sorted);
  }
  return infos;
}

void CheckFileListFile(const fs::path& list_path) {
  std::error_code error;
  const fs::file_status own = fs::symlink_status(list_path, error);
  if (own.type() == fs::file_type::regular || own.type() == fs::file_type::not_found) return;
  const std::string start = "The file list " + DisplayName(list_path.string()) + " is ";
  const std::string only = ": only a regular file inside the folder is read as the file list";
  if (own.type() != fs::file_type::symlink) {
    throw Error(start + FileTypeText(own.type()) + ", not a regular file" + only);
  }
  const fs::file_status target = fs::status(list_path, error);
  const fs::path real = fs::canonical(list_path, error);
  const std::string link =
      start + "a symbolic link to " +
      DisplayName(error ? fs::read_symlink(list_path, error).string() : real.string());
  if (target.type() == fs::file_type::not_found) {
    throw Error(link + ", which does not exist" + only);
  }
  if (target.type() != fs::file_type::regular) {
    throw Error(link + ", " + FileTypeText(target.type()) + ", not a regular file" + only);
  }
  fs::path folder = list_path.parent_path();
  if (folder.empty()) folder = ".";
  const fs::path real_folder = fs::canonical(folder, error);
  if (error || !IsInsideFolder(real, real_folder))
    throw Error(link + ", outside the folder" + only);
}

std::vector<FileInfo> ReadFileList(const std::filesystem::path& file_name, bool sort,
                                   size_t max_lines) {
  FileStream file(file_name.string(), FileMode::kOpenReadShared);
  std::string text;
  constexpr size_t kChunk = 1 << 20;
  size_t endings = 0;      // LF, and CR not followed by LF, seen so far
  size_t line_start = 0;   // where the line being read began
  size_t beyond_last = 0;  // where the line after the last one allowed begins
  for (;;) {
    const size_t at = text.size();
    text.resize(at + kChunk);
    const auto got = static_cast<size_t>(file.Read(text.data() + at, kChunk));
    text.resize(at + got);
    for (size_t i = at; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] != '\n')) {
        ++endings;
        line_start = i + 1;
        if (endings == max_lines) beyond_last = line_start;
      }
    }
    // A line is counted once it has begun: "a\nb" holds two.
    const size_t lines = endings + (line_start < text.size() ? 1 : 0);
    // Blank lines past the last one allowed are read on (a little way): the parse then names
    // the first of them with its hint, which says more than a count of lines.
    if (lines > max_lines &&
        (text.size() - beyond_last > kMaxLineLength ||
         text.find_first_not_of(" \t\r\n", beyond_last) != std::string::npos)) {
      throw TooManyLinesError(file_name.string(), max_lines);
    }
    if (text.size() - line_start > kMaxLineLength) {
      throw FileListError(file_name.string(), static_cast<int>(endings + 1),
                          "the line is longer than " + std::to_string(kMaxLineLength) +
                              " bytes: this is not a file list");
    }
    if (got == 0) break;
  }
  return ParseFileList(text, sort, file_name.string());
}

}  // namespace binrepack
