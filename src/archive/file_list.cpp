#include "archive/file_list.h"

#include <algorithm>
#include <cstdio>

#include "io/convert.h"
#include "io/error.h"

namespace binrepack {

namespace {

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

}  // namespace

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

std::vector<FileInfo> ParseFileList(std::string_view text, bool sort) {
  std::vector<std::string_view> lines = SplitLines(text);
  if (sort) {
    std::stable_sort(lines.begin(), lines.end(), [](std::string_view a, std::string_view b) {
      return CompareFileListLines(a, b) < 0;
    });
  }
  std::vector<FileInfo> infos;
  infos.reserve(lines.size());
  for (std::string_view rest : lines) {
    FileInfo info;
    std::string hex(1, '$');
    hex.append(TakeField(rest));
    info.pos = static_cast<uint32_t>(StrToInt(hex));
    info.index = StrToInt(std::string(TakeField(rest)));
    info.name = std::string(TakeField(rest));
    info.size = static_cast<uint32_t>(StrToInt(std::string(rest)));
    infos.push_back(std::move(info));
  }
  return infos;
}

std::vector<FileInfo> ReadFileList(const std::filesystem::path& file_name, bool sort) {
  FileStream file(file_name.string(), FileMode::kOpenReadShared);
  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.ReadExact(text.data(), static_cast<int64_t>(text.size()));
  return ParseFileList(text, sort);
}

}  // namespace binrepack
