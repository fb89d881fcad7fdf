// Text to number conversions with the tool's own error message.
#pragma once

#include <cstdint>
#include <string>

namespace binrepack {

// Decimal, or hexadecimal after a "$" (also "0x"), optionally signed, to a signed 32-bit
// integer; anything else raises ConvertError naming the text.
int32_t StrToInt(const std::string& text);

}  // namespace binrepack
