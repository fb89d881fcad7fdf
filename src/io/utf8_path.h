// Paths from and to the UTF-8 text the program handles (its arguments, its messages).
#pragma once

#include <filesystem>
#include <string>

namespace binrepack {

// The path named by UTF-8 text. On POSIX the bytes are the name. On Windows the standard
// library's path(std::string) reads each byte as one character, which garbles any name
// beyond ASCII: text that may hold such a name becomes a path through this function.
std::filesystem::path PathFromUtf8(const std::string& text);

#ifdef _WIN32
// UTF-8 text as the UTF-16 that Windows' wide functions take; invalid bytes become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);
// UTF-16 from Windows as UTF-8.
std::string Utf8FromWide(const std::wstring& text);
#endif

}  // namespace binrepack
