/*
 * Turns strings and numbers into single-line settings text and back. The encoder and decoder both
 * work on whole runs of backslashes and must agree on which runs are doubled, or stored texts
 * change when read. The number parsers give the caller's default for text they cannot read, so a
 * damaged setting does not raise an error.
 */
#include "ui/settings_text.h"

#include <charconv>
#include <system_error>

#include "io/convert.h"
#include "io/error.h"

namespace binrepack {

std::string EncodeSettingsText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      result += "\\n";
      i += 2;
    } else if (text[i] == '\\') {
      size_t end = i;
      while (end < text.size() && text[end] == '\\') ++end;
      // "C:\new" has a run of one before n, so two backslashes are written; in "C:\dir" the run
      // stands before d and stays single.
      const bool before_n = end < text.size() && text[end] == 'n';
      const bool before_break = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
      // Doubled where the decoder reads the run: before an n, or before the n a CR LF becomes.
      result.append((before_n || before_break ? 2 : 1) * (end - i), '\\');
      i = end;
    } else {
      result += text[i++];
    }
  }
  return result;
}

std::string DecodeSettingsText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\\') {
      result += text[i++];
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] == '\\') ++end;
    const size_t run = end - i;
    if (end < text.size() && text[end] == 'n') {
      // An odd run ends in the backslash of a CR LF; the rest are doubled backslashes.
      result.append(run / 2, '\\');
      // Two backslashes and n give one backslash and n; three give one backslash and a CR LF.
      result += run % 2 == 1 ? "\r\n" : "n";
      i = end + 1;
    } else {
      result.append(run, '\\');
      i = end;
    }
  }
  return result;
}

int32_t ParseSettingsInt(const std::string& text, int32_t default_value) {
  try {
    return StrToInt(text);
  } catch (const ConvertError&) {
    return default_value;
  }
}

std::string FormatSettingsFloat(double value) {
  char buffer[64];
  // Without a precision argument to_chars writes the shortest exact form, independent of the
  // locale, and 64 characters hold any double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

double ParseSettingsFloat(const std::string& text, double default_value) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  // Comparing the end pointer rejects partly read text such as "1.5x"; an out-of-range number sets
  // ec.
  if (result.ec != std::errc() || result.ptr != end || text.empty()) return default_value;
  return value;
}

}  // namespace binrepack
