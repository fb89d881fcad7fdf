// What the processor offers beyond the compiler's baseline, asked once per program run: the
// codec's fast loops and the CRC-32 fold have copies compiled for these instructions, and each
// call picks its copy here. The copies compute the same results as the plain code; only their
// speed differs.
//
// BINREPACK_CPU_X86 is defined where such copies are compiled at all (x86-64 with GCC or Clang,
// whose target attribute builds one function for other instructions than the rest of the unit),
// BINREPACK_CPU_X86_WIDE where the 512-bit copies are too: not on Windows, where the compiler
// cannot align the stack for 64-byte vectors.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BINREPACK_CPU_X86 1
#ifndef _WIN32
#define BINREPACK_CPU_X86_WIDE 1
#endif
#endif

namespace binrepack {

// BMI2 (shlx, shrx, bzhi): the bit writer's token loop and the decoder's fast loop.
inline bool HasBmi2() {
#ifdef BINREPACK_CPU_X86
  // Asked once; the answer cannot change while the program runs.
  static const bool has = __builtin_cpu_supports("bmi2");
  return has;
#else
  return false;
#endif
}

// PCLMULQDQ with SSE4.1: the four-lane CRC-32 fold (false where it is not compiled in).
inline bool HasCarrylessMultiply() {
#ifdef BINREPACK_CPU_X86
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
#else
  return false;
#endif
}

// VPCLMULQDQ with AVX-512 as well: the CRC-32 fold of 512-bit registers, for inputs of 512 bytes
// or more (false where it is not compiled in).
inline bool HasWideCarrylessMultiply() {
#ifdef BINREPACK_CPU_X86_WIDE
  static const bool has = HasCarrylessMultiply() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return has;
#else
  return false;
#endif
}

}  // namespace binrepack
