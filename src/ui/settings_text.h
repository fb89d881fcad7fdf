// How form settings turn values into the one-line text of a settings file and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace binrepack {

// A text on one line: every CR LF becomes the two characters backslash and n. A backslash-n
// that the text itself holds gets one more backslash before it, and so does every run of
// backslashes that ends in an n, so that "C:\new" or "\\nas\share" come back as they were.
// Texts without "\n" (backslash then n) and without line breaks are written unchanged.
std::string EncodeSettingsText(std::string_view text);

// The reverse: a single backslash before an n is a CR LF; a run of two or more backslashes
// before an n loses one backslash; everything else stays. Reads texts written by the plain
// rule (CR LF as backslash-n) the same way that rule does, unless they held a run of
// backslashes before an n.
std::string DecodeSettingsText(std::string_view text);

// A decimal or "$"-hexadecimal integer; anything else gives `default_value`.
int32_t ParseSettingsInt(const std::string& text, int32_t default_value);

// The shortest decimal form that reads back as the same number ("1.5", "434").
std::string FormatSettingsFloat(double value);
// A decimal number; anything else gives `default_value`.
double ParseSettingsFloat(const std::string& text, double default_value);

}  // namespace binrepack
