// The decompressor of one revision as a shared object with two C entry points, so that the
// inflate_ab programs can load two revisions side by side in one process.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "deflate/codec.h"
#include "io/stream.h"

// Inflates `size` bytes at `compressed` into a memory stream with room for `capacity` bytes
// reserved (kept in *state from call to call, as a caller reusing its buffer does); returns
// the bytes produced.
extern "C" __attribute__((visibility("default"))) size_t InflateIntoMemory(
    const uint8_t* compressed, size_t size, size_t capacity, void** state) {
  auto* dest = static_cast<binrepack::MemoryStream*>(*state);
  if (dest == nullptr) {
    dest = new binrepack::MemoryStream;
    dest->Reserve(static_cast<int64_t>(capacity));
    *state = dest;
  }
  dest->Clear();
  binrepack::MemoryView source(compressed, static_cast<int64_t>(size));
  binrepack::InflateDefault(source, *dest);
  return static_cast<size_t>(dest->Size());
}

// Everything one call shows: the result, the output's size and hash, the source position and
// the error text. `mode` bit 0: Deflate64; bit 1: no room reserved (through the window's own
// buffer); bit 2: stop at `partial` bytes.
extern "C" __attribute__((visibility("default"))) void InflateOutcome(const uint8_t* compressed,
                                                                      size_t size, int mode,
                                                                      long partial, char* text,
                                                                      size_t text_size) {
  binrepack::MemoryStream dest;
  if (!(mode & 2)) dest.Reserve(1 << 20);
  binrepack::MemoryView source(compressed, static_cast<int64_t>(size));
  binrepack::DeflateHelper helper;
  if (mode & 1) helper.SetOptions(binrepack::kOptDeflate64);
  if (mode & 4) helper.SetPartialSize(partial);
  std::string error;
  uint32_t result = 0;
  try {
    result = binrepack::Inflate(source, dest, &helper);
  } catch (const std::exception& e) {
    error = e.what();
  }
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (uint8_t b : dest.Bytes()) hash = (hash ^ b) * 1099511628211ull;
  std::snprintf(text, text_size,
                "result %08x size %lld source %lld normal %lld hash %016llx error %s", result,
                static_cast<long long>(dest.Size()), static_cast<long long>(source.Position()),
                static_cast<long long>(helper.NormalSize()), static_cast<unsigned long long>(hash),
                error.c_str());
}
