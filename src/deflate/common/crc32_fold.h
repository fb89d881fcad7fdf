// CRC-32 by folding with carry-less multiplication (x86-64 with PCLMULQDQ and SSE4.1).
//
// The CRC register of a message is the message times x^32 modulo the polynomial P(x), in
// the bit-reflected order of the format. Folding keeps four 128-bit lanes; each step moves a
// lane 512 bits further by multiplying its two 64-bit halves with x^(512+32) and x^(512-32)
// modulo P (the +-32 accounts for the register's 32-bit shift and the lane's 64-bit halves).
// Where the processor multiplies 512-bit registers, sixteen lanes in four registers move 2048
// bits a step (x^(2048+32), x^(2048-32)) and then fold into the four lanes by 512 bits at a
// time. At the end the four lanes fold into one by 128 bits at a time (x^(128+32), x^(128-32)),
// 128 bits fold to 64 with x^64, and a Barrett reduction (P and floor(x^64 / P)) leaves the
// 32-bit register. Each constant below is its power of x modulo P, bit-reflected in 32 bits
// and shifted left by one (the reflected product of two 64-bit halves is one bit short);
// tests/deflate recomputes every one of them from its exponent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deflate/common/cpu.h"

namespace binrepack {

struct Crc32FoldConstant {
  int exponent;    // the power of x (0 for the two Barrett values)
  uint64_t value;  // reflect32(x^exponent mod P) << 1
};

// The wide fold (512-bit registers, four lanes each, four registers): 2048 bits a step.
inline constexpr Crc32FoldConstant kFold2048Low = {2080, 0x011542778a};   // x^(16*128+32)
inline constexpr Crc32FoldConstant kFold2048High = {2016, 0x01322d1430};  // x^(16*128-32)
inline constexpr Crc32FoldConstant kFold512Low = {544, 0x0154442bd4};     // x^(4*128+32)
inline constexpr Crc32FoldConstant kFold512High = {480, 0x01c6e41596};    // x^(4*128-32)
inline constexpr Crc32FoldConstant kFold128Low = {160, 0x01751997d0};     // x^(128+32)
inline constexpr Crc32FoldConstant kFold128High = {96, 0x00ccaa009e};     // x^(128-32)
inline constexpr Crc32FoldConstant kFold64 = {64, 0x0163cd6124};          // x^64
// Barrett reduction: P itself (33 bits, reflected) and floor(x^64 / P) (33 bits, reflected).
inline constexpr uint64_t kCrc32Polynomial = 0x01db710641;
inline constexpr uint64_t kCrc32BarrettQuotient = 0x01f7011641;

// The CRC-32 register after `len` bytes (at least 64, a multiple of 16) from `crc` on.
// Only to be called when HasCarrylessMultiply() (deflate/cpu.h) is true; with
// HasWideCarrylessMultiply() it folds inputs of 512 bytes or more on 512-bit registers.
uint32_t Crc32Fold(uint32_t crc, const uint8_t* buf, size_t len);
// The same with four 128-bit lanes whatever the length, as on processors without the wide
// multiply (for tests on those that have it).
uint32_t Crc32FoldFourLanes(uint32_t crc, const uint8_t* buf, size_t len);

}  // namespace binrepack
