#include "io/error.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace binrepack {

namespace {

// Both separators count, so "src/io/error.cpp" and "src\io\error.cpp" both give "error".
std::string BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  std::string name(base);
  // The unit name, without the extension.
  const auto dot = name.rfind('.');
  // Only the last extension goes ("a.b.cpp" gives "a.b"), and a name whose only dot comes first
  // stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Built by appending: gcc 12 warns falsely (-Wrestrict) on chains of operator+.
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const auto part : parts) text.append(part);
  return text;
}

std::string AssertionText(const char* check, const char* file, int line) {
  // The views point into temporary strings, which live until Concat has returned its own copy.
  return Concat({check, " (", BaseName(file), ", line ", std::to_string(line), ")"});
}

// A reason as the second sentence of a message: it begins with a capital.
std::string Sentence(std::string reason) {
  if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z')
    reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
  return reason;
}

}  // namespace

FileOpenError::FileOpenError(const std::string& file_name, const std::string& reason)
    : Error(Concat({"Cannot open file \"", file_name, "\". ", Sentence(reason)})) {}

FileCreateError::FileCreateError(const std::string& file_name, const std::string& reason)
    : Error(Concat({"Cannot create file \"", file_name, "\". ", Sentence(reason)})) {}

ConvertError::ConvertError(const std::string& text)
    : Error(Concat({"''", text, "'' is not a valid integer value"})) {}

AssertionFailed::AssertionFailed(const char* check, const char* file, int line)
    : Error(AssertionText(check, file, line)) {}

void RaiseAssertion(const char* check, const char* file, int line) {
  throw AssertionFailed(check, file, line);
}

}  // namespace binrepack
