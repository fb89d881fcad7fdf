/*
 * Parses text into a signed 32-bit integer in one pass from left to right: blanks, one optional
 * sign, an optional hexadecimal prefix, then digits to the end. A misplaced character or a value
 * out of range throws ConvertError with the whole text.
 */
#include "io/convert.h"

#include "io/error.h"

namespace binrepack {

int32_t StrToInt(const std::string& text) {
  size_t i = 0;
  // Leading blanks are accepted, trailing ones are not.
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Stops empty text, a lone sign and a bare "$" or "0x", which would otherwise come out as 0.
  if (i >= text.size()) throw ConvertError(text);
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      throw ConvertError(text);
    }
    value = value * base + digit;
    // Hexadecimal may use all 32 bits (a "$" value wraps to negative); decimal is range-checked.
    const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    if (value > limit) throw ConvertError(text);
  }
  const auto bits = static_cast<uint32_t>(value);
  // "$FFFFFFFF" becomes -1 here. The 64-bit result lets "-2147483648" pass through +2147483648
  // before it is negated.
  int64_t result = base == 16 ? static_cast<int32_t>(bits) : static_cast<int64_t>(value);
  if (negative) result = -result;
  return static_cast<int32_t>(result);
}

}  // namespace binrepack
