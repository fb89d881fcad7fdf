// How form settings turn values into the one-line text of a settings file and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace binrepack {

// A text on one line: every CR LF becomes the two characters backslash and n. A run of
// backslashes that stands before an n or before a CR LF is doubled, so that texts such as
// "C:\new" or "\\nas\share" come back as they were. Texts with no backslash before an n and
// no line break are written unchanged.
std::string EncodeSettingsText(std::string_view text);

// The reverse: a run of k backslashes before an n gives k / 2 backslashes, then a CR LF for
// an odd k or the n for an even k; everything else stays. Reads texts written by the plain
// rule (CR LF as backslash-n) the same way that rule does, unless they held two or more
// backslashes before an n.
std::string DecodeSettingsText(std::string_view text);

// A decimal or "$"-hexadecimal integer; anything else gives `default_value`.
int32_t ParseSettingsInt(const std::string& text, int32_t default_value);

// The shortest decimal form that reads back as the same number ("1.5", "434").
std::string FormatSettingsFloat(double value);
// A decimal number; anything else gives `default_value`.
double ParseSettingsFloat(const std::string& text, double default_value);

}  // namespace binrepack
