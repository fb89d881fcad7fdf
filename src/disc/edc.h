// The EDC of a sector, three ways: byte tables (eight bytes a step), folding by carry-less
// multiplication (x86-64 with PCLMULQDQ and SSE4.1), and Edc() in sector.h, which takes the
// fold where the processor has it (asked once per run) and the tables elsewhere.
//
// The EDC register of a message is the message times x^32 modulo P(x) = x^32 + x^31 + x^16 +
// x^15 + x^4 + x^3 + x + 1, in bit-reflected order (bits taken least significant first). The
// fold keeps four 128-bit lanes; each step moves a lane 512 bits further by multiplying its two
// 64-bit halves with x^(512+32) and x^(512-32) modulo P. At the end the four lanes fold into one
// by 128 bits at a time (x^(128+32), x^(128-32)), 128 bits fold to 64 with x^64, and a Barrett
// reduction (P and floor(x^64 / P)) leaves the 32-bit register. Each folding constant is its
// power of x modulo P, bit-reflected in 32 bits and shifted left by one (the reflected product
// of two 64-bit halves is one bit short); tests/disc recomputes every one from its exponent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binrepack::disc {

struct EdcFoldConstant {
  int exponent;    // the power of x
  uint64_t value;  // reflect32(x^exponent mod P) << 1
};

inline constexpr EdcFoldConstant kEdcFold512Low = {544, 0x1f8931102};   // x^(4*128+32)
inline constexpr EdcFoldConstant kEdcFold512High = {480, 0x12e7928a2};  // x^(4*128-32)
inline constexpr EdcFoldConstant kEdcFold128Low = {160, 0x06c90c100};   // x^(128+32)
inline constexpr EdcFoldConstant kEdcFold128High = {96, 0x1d5934102};   // x^(128-32)
inline constexpr EdcFoldConstant kEdcFold64 = {64, 0x1f1030002};        // x^64
// Barrett reduction: P itself (33 bits, reflected) and floor(x^64 / P) (33 bits, reflected).
inline constexpr uint64_t kEdcPolynomialReflected33 = 0x1b0030003;
inline constexpr uint64_t kEdcBarrettQuotient = 0x17000ffff;

// The EDC register after `size` bytes from `edc` on, by the byte tables.
uint32_t EdcByTables(uint32_t edc, const uint8_t* data, size_t size);

// Whether this processor runs EdcByFolding (false where it is not compiled in).
bool EdcCanFold();

// The same as EdcByTables, by folding; any length (the bytes before a whole number of 16-byte
// steps, and inputs shorter than 64 bytes, go through the tables). Only to be called when
// EdcCanFold() is true.
uint32_t EdcByFolding(uint32_t edc, const uint8_t* data, size_t size);

}  // namespace binrepack::disc
