// Exceptions shared by every layer of the tool, and the internal-check macro.
#pragma once

#include <stdexcept>
#include <string>

namespace binrepack {

// Base of everything the tool reports to its user.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

class StreamReadError : public Error {
 public:
  StreamReadError() : Error("Stream read error") {}
};

class StreamWriteError : public Error {
 public:
  StreamWriteError() : Error("Stream write error") {}
};

// Raised by a run asked to stop between its items (RunOrdered's `stop`, an observer's
// StopRequested): what was finished before stays in place.
class RunCancelled : public Error {
 public:
  RunCancelled() : Error("Cancelled") {}
};

// A file that could not be opened: names the file and the system's reason.
class FileOpenError : public Error {
 public:
  FileOpenError(const std::string& file_name, const std::string& reason);
};

// A file that could not be created: names the file and the system's reason.
class FileCreateError : public Error {
 public:
  FileCreateError(const std::string& file_name, const std::string& reason);
};

// Text that is not a decimal or "$"-hexadecimal 32-bit integer.
class ConvertError : public Error {
 public:
  explicit ConvertError(const std::string& text);
};

// A failed internal check: "%s (%s, line %d)".
class AssertionFailed : public Error {
 public:
  AssertionFailed(const char* check, const char* file, int line);
};

// Raises AssertionFailed naming the source file's base name and line.
[[noreturn]] void RaiseAssertion(const char* check, const char* file, int line);

}  // namespace binrepack

// Internal check, active in every build. `text` is the message the check reports.
#define BR_CHECK(condition, text)                                            \
  do {                                                                       \
    if (!(condition)) ::binrepack::RaiseAssertion(text, __FILE__, __LINE__); \
  } while (false)
