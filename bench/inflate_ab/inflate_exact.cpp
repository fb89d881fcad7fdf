// Decodes the same streams with the decompressors of two revisions (shared objects made by
// exact.sh) and compares everything each call shows: output, result, sizes, source position
// and error text. The streams are zlib's raw deflate output of slices of the given files (every
// level and strategy), most of them mutated (bits flipped, bytes replaced, cut short; half of
// the changes in the first 64 bytes, where the block headers are), decoded in plain and
// Deflate64 mode, into memory and through the window, whole and to a partial size.
//   inflate_exact OLD.so NEW.so CASES FILE...
#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/zlib_oracle.h"

namespace {

using Outcome = void (*)(const uint8_t*, size_t, int, long, char*, size_t);

Outcome Load(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  void* entry = library ? dlsym(library, "InflateOutcome") : nullptr;
  if (entry == nullptr) {
    std::fprintf(stderr, "inflate_exact: %s: %s\n", path, dlerror());
    std::exit(2);
  }
  return reinterpret_cast<Outcome>(entry);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: inflate_exact OLD.so NEW.so CASES FILE...\n");
    return 2;
  }
  const Outcome old_build = Load(argv[1]);
  const Outcome new_build = Load(argv[2]);
  const long cases = std::atol(argv[3]);
  std::mt19937_64 random(12345);
  std::vector<std::vector<uint8_t>> streams;
  for (int i = 4; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    for (size_t size : {300, 3000, 40000, 200000}) {
      if (data.size() < size) continue;
      const size_t from = random() % (data.size() - size + 1);
      const std::vector<uint8_t> slice(data.begin() + from, data.begin() + from + size);
      for (int level : {1, 6, 9}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE})
          streams.push_back(binrepack::testing::ZlibRawDeflate(slice, {level, 15, 8, strategy}));
      }
    }
  }
  if (streams.empty()) {
    std::fprintf(stderr, "inflate_exact: no input\n");
    return 2;
  }
  char old_text[512], new_text[512];
  long differences = 0, errors = 0;
  std::set<std::string> kinds;
  for (long c = 0; c < cases; ++c) {
    std::vector<uint8_t> z = streams[random() % streams.size()];
    const int changes = c % 4 == 0 ? 0 : 1 + static_cast<int>(random() % 4);
    for (int m = 0; m < changes; ++m) {
      const size_t within = (random() & 1) ? std::min<size_t>(z.size(), 64) : z.size();
      const size_t at = random() % within;
      switch (random() % 3) {
        case 0:
          z[at] ^= static_cast<uint8_t>(1u << (random() % 8));
          break;
        case 1:
          z[at] = static_cast<uint8_t>(random());
          break;
        default:
          z.resize(at + 1);
          break;
      }
    }
    const int mode = static_cast<int>(random() % 8);
    const long partial = static_cast<long>(random() % 70000);
    old_build(z.data(), z.size(), mode, partial, old_text, sizeof old_text);
    new_build(z.data(), z.size(), mode, partial, new_text, sizeof new_text);
    const char* error = std::strstr(old_text, " error ") + 7;
    if (*error != '\0') {
      ++errors;
      kinds.insert(error);
    }
    if (std::strcmp(old_text, new_text) != 0 && ++differences <= 10) {
      std::printf("case %ld, mode %d, partial %ld:\n  old %s\n  new %s\n", c, mode, partial,
                  old_text, new_text);
    }
  }
  std::printf("%ld cases, %ld ending in an error (%zu different texts), %ld differences\n", cases,
              errors, kinds.size(), differences);
  return differences == 0 ? 0 : 1;
}
