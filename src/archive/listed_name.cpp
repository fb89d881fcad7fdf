/*
 * Judges names taken from a file list and makes them printable. IsNameInsideFolder looks at the
 * text alone, while CheckListedName asks the file system what the name stands for, and expects a
 * name that has passed the first test. DisplayName decodes a name as UTF-8 character by character,
 * escapes what must not reach a terminal, and shortens the result. EntryError uses it for the name
 * in its message.
 */
#include "archive/listed_name.h"

#include "archive/observer.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "io/file_type.h"
#include "io/utf8_path.h"

namespace binrepack {

namespace fs = std::filesystem;

ListedFileCheck CheckListedName(const fs::path& folder, const fs::path& real_folder,
                                const std::string& name) {
  ListedFileCheck check;
  const fs::path path = folder / PathFromUtf8(name);
  std::error_code error;
  // The name itself, not followed: a plain name that is a regular file is the folder's own
  // file, and needs no further look.
  const auto own = fs::symlink_status(path, error);
  // A name with a separator can pass through a linked subfolder, so even a regular file there goes
  // on to the canonical check below.
  const bool plain = name.find_first_of("/\\") == std::string::npos;
  if (plain && own.type() == fs::file_type::regular) {
    check.file = path;
    return check;
  }
  // Following a link to nothing gives not_found, so it is reported as missing and not as a
  // refusal.
  const auto status = own.type() == fs::file_type::symlink ? fs::status(path, error) : own;
  if (status.type() == fs::file_type::not_found) {
    check.missing = true;
    return check;
  }
  if (status.type() != fs::file_type::regular) {
    check.refusal = std::string("is ") + FileTypeText(status.type()) +
                    ", not a regular file: only regular files are packed";
    return check;
  }
  const fs::path real = fs::canonical(path, error);
  // Both paths must be canonical for this comparison: the real path has its links resolved, and a
  // folder path that still held one would not match it.
  if (error || !IsInsideFolder(real, real_folder)) {
    check.refusal = "is a symbolic link to " + DisplayName(real.string()) +
                    ", outside the folder: only files inside the folder are packed";
    return check;
  }
  check.file = real;
  return check;
}

bool IsNameInsideFolder(const std::string& name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  // A drive letter ("C:x" is relative to the drive's current folder, "C:\x" absolute).
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  const std::filesystem::path path(name);
  // Adds the platform's own idea of a root to the textual tests above.
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
  size_t start = 0;
  // Whole components are compared: "a/../b" fails at its second one, while "a..b" passes. A
  // trailing separator leaves start equal to the size, which gives an empty component and then
  // ends the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace binrepack

namespace binrepack {

namespace {

// Length of the UTF-8 sequence that starts `text` at `i`, 0 when it is not a valid one.
size_t Utf8Length(std::string_view text, size_t i, uint32_t& code) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  uint32_t minimum;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this test keeps the loop below from
  // reading past it.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 8B goes from 0x2 to 0x80 to 0x200B.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses a value written in more bytes than it needs (E0 80 80 decodes to 0, below 0x800),
  // values beyond Unicode's range, and surrogates.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Characters that show nothing or reorder the text around them: a name must not hide in them.
bool IsInvisibleFormat(uint32_t code) {
  return code == 0xFEFF || (code >= 0x200B && code <= 0x200F) ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F);
}

void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

}  // namespace

std::string DisplayName(std::string_view name) {
  // Each character of the result, as its bytes.
  std::vector<std::string> characters;
  characters.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    uint32_t code = 0;
    const size_t length = Utf8Length(name, i, code);
    std::string character;
    if (length == 0) {
      AppendEscaped(character, static_cast<unsigned char>(name[i]));
      // Only the one bad byte is passed over, so a valid character right after it is still
      // decoded.
      i += 1;
    } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) ||
               IsInvisibleFormat(code)) {
      for (size_t k = 0; k < length; ++k)
        AppendEscaped(character, static_cast<unsigned char>(name[i + k]));
      i += length;
    } else {
      character.assign(name.substr(i, length));
      i += length;
    }
    // An escaped character stays one element, however long its text, so shortening never cuts
    // through an escape or a UTF-8 sequence.
    characters.push_back(std::move(character));
  }
  std::string out;
  if (characters.size() <= kMaxDisplayedName) {
    for (const auto& character : characters) out += character;
    return out;
  }
  // The beginning and the end, which holds the extension.
  const size_t head = (kMaxDisplayedName - 3) / 2;
  // With a limit of 200, head is 98 and tail 99, which with the three dots makes exactly 200.
  const size_t tail = kMaxDisplayedName - 3 - head;
  for (size_t k = 0; k < head; ++k) out += characters[k];
  out += "...";
  for (size_t k = characters.size() - tail; k < characters.size(); ++k) out += characters[k];
  return out;
}

}  // namespace binrepack

namespace binrepack {

// The name is made printable in the message, while the cause goes in unchanged and is also kept
// apart for cause().
EntryError::EntryError(int number, const std::string& name, const std::string& cause)
    : Error(DisplayName(name) + " (entry " + std::to_string(number) + "): " + cause),
      number_(number),
      cause_(cause) {}

}  // namespace binrepack
