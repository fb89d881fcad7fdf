/*
 * Holds a settings file in memory as lines with their endings, so that a write can put back the
 * lines it does not touch as they were read. Load fills lines_ once, in the constructor, and Read
 * looks keys up there without going back to the disk. WriteString and WriteStrings change a copy
 * of the lines through SetLine and hand it to Store, which replaces the file and takes the copy
 * over as lines_. Reading and editing share SectionName and ParseKeyLine, so the line Read takes a
 * value from is the line SetLine replaces.
 */
#include "ui/ini_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "io/safe_replace.h"

namespace binrepack {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The result is a view into the argument's characters, so it must not outlive them. Text of blanks
// alone gives an empty view.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Changes A to Z and leaves other bytes alone, so the bytes of a UTF-8 name compare exactly and
// the locale plays no part.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

namespace {

// The path in UTF-8, whatever the system's narrow encoding.
std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

namespace {

// Builds the whole message before the base class is constructed: "Unable to write to P", or
// "Unable to write to P: R" when there is a reason R.
std::string WriteErrorText(const std::filesystem::path& path, const std::string& reason) {
  std::string text = "Unable to write to ";
  text += Utf8Path(path);
  if (!reason.empty()) {
    text += ": ";
    text += reason;
  }
  return text;
}

}  // namespace

IniWriteError::IniWriteError(const std::filesystem::path& path, const std::string& reason)
    : Error(WriteErrorText(path, reason)) {}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) { Load(path_); }

// Only path_ is kept. The read path serves this one Load, and later writes go to path_ even when
// nothing was there to read.
IniFile::IniFile(const std::filesystem::path& read_path, std::filesystem::path write_path)
    : path_(std::move(write_path)) {
  Load(read_path);
}

// Cuts the text at CR LF, LF or CR and keeps which one it was. "a\r\nb" becomes {"a", CR LF} and
// {"b", ""}; a file that ends with a line break gets no extra empty line. Binary mode keeps the
// C++ library from translating the endings.
void IniFile::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The mark is kept apart from the first line, since a "[" behind it would not be recognised as a
  // section header. A text shorter than the mark compares unequal.
  if (text.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
    bom_ = kUtf8Bom;
    text.erase(0, kUtf8Bom.size());
  }
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines_.push_back({text.substr(start), ""});
      break;
    }
    size_t ending_size = 1;
    if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ending_size = 2;
    lines_.push_back({text.substr(start, end - start), text.substr(end, ending_size)});
    start = end + ending_size;
  }
}

// What follows the first "]" is ignored: "[ Form4 ] x" gives "Form4". "[]" gives an empty name,
// which still counts as a header and ends the section before it.
std::optional<std::string_view> IniFile::SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

// The first "=" divides the line, so "a=b=c" has the key "a" and the value "b=c". Both views point
// into `line` and are valid as long as its text is unchanged.
std::optional<IniFile::KeyLine> IniFile::ParseKeyLine(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return KeyLine{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

std::optional<size_t> IniFile::FindSection(std::string_view section) const {
  return FindSection(lines_, section);
}

std::optional<size_t> IniFile::FindSection(const std::vector<Line>& lines,
                                           std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i].text);
    if (name && SameName(*name, section)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
  const auto header = FindSection(section);
  if (!header) return std::nullopt;
  for (size_t i = *header + 1; i < lines_.size(); ++i) {
    // The next header ends the search, even one with the same name: keys under a repeated section
    // are not seen.
    if (SectionName(lines_[i].text)) break;
    const auto entry = ParseKeyLine(lines_[i].text);
    if (!entry || !SameName(entry->key, key)) continue;
    std::string_view value = entry->value;
    // The size check keeps a lone quote from counting as both ends. "'a'" gives a, while a value
    // that opens with one kind of quote and closes with the other stays whole.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& default_value) const {
  return Read(section, key).value_or(default_value);
}

std::string IniFile::Text() const {
  std::string text = bom_;
  for (const Line& line : lines_) {
    text += line.text;
    text += line.ending;
  }
  return text;
}

// Works on the caller's lines and not on lines_, so several keys can be set before anything is
// stored.
void IniFile::SetLine(std::vector<Line>& lines, std::string_view section, std::string_view key,
                      std::string_view value) const {
  std::string key_line = std::string(key) + "=" + std::string(value);
  // Gives the line before an insertion point the line ending it lacked.
  auto end_line_before = [&lines](size_t position) {
    if (position > 0 && lines[position - 1].ending.empty()) lines[position - 1].ending = "\r\n";
  };

  const auto header = FindSection(lines, section);
  if (!header) {
    end_line_before(lines.size());
    std::string header_line = "[";
    header_line.append(section);
    header_line += ']';
    lines.push_back({std::move(header_line), "\r\n"});
    lines.push_back({std::move(key_line), "\r\n"});
  } else {
    // In the lines "[A]", "x=1", "", "[B]", a new key of A starts with position 1, moves to 2
    // after "x=1", and goes in before the blank line, which keeps the gap between sections.
    // Comments count as non-blank, so the key goes below them.
    size_t insert_at = *header + 1;  // after the section's last non-blank line
    bool replaced = false;
    for (size_t i = *header + 1; i < lines.size(); ++i) {
      if (SectionName(lines[i].text)) break;
      const auto entry = ParseKeyLine(lines[i].text);
      if (entry && SameName(entry->key, key)) {
        // Replaces the text alone: the line keeps its place and its ending, but blanks or quotes
        // around the old value go.
        lines[i].text = std::move(key_line);
        replaced = true;
        break;
      }
      if (!Trim(lines[i].text).empty()) insert_at = i + 1;
    }
    if (!replaced) {
      end_line_before(insert_at);
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at),
                   Line{std::move(key_line), "\r\n"});
    }
  }
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::vector<Line> lines = lines_;
  SetLine(lines, section, key, value);
  Store(std::move(lines));
}

// Each key sees the lines left by the one before, so new keys end up in the order given, while
// keys already present stay where they are.
void IniFile::WriteStrings(std::string_view section,
                           const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<Line> lines = lines_;
  for (const auto& [key, value] : values) SetLine(lines, section, key, value);
  Store(std::move(lines));
}

void IniFile::Store(std::vector<Line> lines) {
  std::string text = bom_;
  for (const Line& line : lines) {
    text += line.text;
    text += line.ending;
  }
  // A failure to create the folder is not raised here. It is remembered, and used as the reason if
  // opening the replacement then fails, because it lies nearer to the cause.
  std::error_code folder_error;
  if (path_.has_parent_path()) {
    std::filesystem::create_directories(path_.parent_path(), folder_error);
  }
  std::optional<SafeReplace> replacement;
  try {
    replacement.emplace(path_, SafeReplace::IfMissing::kCreate);
  } catch (const std::exception& error) {
    throw IniWriteError(path_, folder_error ? folder_error.message() : error.what());
  }
  try {
    // Cleared so that a value found after a failed write does not stem from an earlier call.
    errno = 0;
    replacement->Output().WriteExact(text.data(), static_cast<int64_t>(text.size()));
    replacement->Commit();
  } catch (const StreamWriteError&) {
    // The stream's message carries no reason: take the system's before anything else runs.
    const int reason = errno;
    // Drops the unfinished replacement before the error leaves this method.
    replacement.reset();
    throw IniWriteError(path_, reason != 0 ? std::strerror(reason) : "Stream write error");
  } catch (const std::exception& error) {
    replacement.reset();
    throw IniWriteError(path_, error.what());
  }
  // Reached after a successful commit, so after a failed write Read and Text still give the
  // earlier content.
  lines_ = std::move(lines);
}

}  // namespace binrepack
