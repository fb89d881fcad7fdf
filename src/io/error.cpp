#include "io/error.h"

#include <cstdio>
#include <cstring>

namespace binrepack {

namespace {

std::string BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  std::string name(base);
  // The unit name, without the extension.
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string AssertionText(const char* check, const char* file, int line) {
  return std::string(check) + " (" + BaseName(file) + ", line " + std::to_string(line) + ")";
}

}  // namespace

FileOpenError::FileOpenError(const std::string& file_name, const std::string& reason)
    : Error("Cannot open file \"" + file_name + "\". " + reason) {}

FileCreateError::FileCreateError(const std::string& file_name, const std::string& reason)
    : Error("Cannot create file \"" + file_name + "\". " + reason) {}

ConvertError::ConvertError(const std::string& text)
    : Error("''" + text + "'' is not a valid integer value") {}

AssertionFailed::AssertionFailed(const char* check, const char* file, int line)
    : Error(AssertionText(check, file, line)) {}

void RaiseAssertion(const char* check, const char* file, int line) {
  throw AssertionFailed(check, file, line);
}

}  // namespace binrepack
