// Text as a JSON string, for the commands' --json output.
#pragma once

#include <cstdio>
#include <string>

namespace binrepack::cli {

// The text in double quotes, with quotes, backslashes and control bytes escaped.
inline std::string JsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace binrepack::cli
