// Prints, for every input and every setting of a table, the size and a 64-bit FNV-1a digest
// of the compressor's output: each preset, window sizes that are and are not powers of 2,
// Deflate64, odd chain lengths and no limit, over the given files (their first 2 MiB; the
// whole files with the default settings) and over generated inputs made to stress the match
// finder (tiny alphabets, hash collisions, runs, copies at many distances, a block repeated
// exactly one window further on). Two builds that print the same lines write the same bytes.
//   deflate_digest FILE...
// Built for each revision and compared by bench/deflate_ab/digest.sh.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "deflate/codec.h"
#include "io/stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t Fnv1a(const Bytes& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

Bytes Stress(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  Bytes out;
  while (out.size() < size) {
    const uint32_t length = 3 + pick(3000);
    switch (pick(5)) {
      case 0: {
        const uint32_t symbols = 2 + pick(3);
        for (uint32_t i = 0; i < length; ++i)
          out.push_back(static_cast<uint8_t>('a' + pick(symbols)));
        break;
      }
      case 1:
        // Three-byte words that differ only in bits the hash leaves out.
        for (uint32_t i = 0; i < length / 3; ++i) {
          out.push_back(static_cast<uint8_t>((pick(16) << 4) | 5));
          out.push_back(7);
          out.push_back(9);
        }
        break;
      case 2:
        out.insert(out.end(), pick(1000) + 1, static_cast<uint8_t>(pick(256)));
        break;
      case 3:
        if (out.size() > 3) {
          const size_t back =
              1 + pick(static_cast<uint32_t>(std::min<size_t>(out.size() - 1, 70000)));
          const size_t from = out.size() - back;
          for (uint32_t i = 0; i < length && from + i < out.size(); ++i)
            out.push_back(out[from + i]);
        }
        break;
      default:
        for (uint32_t i = 0; i < length / 4; ++i) out.push_back(static_cast<uint8_t>(pick(256)));
    }
  }
  out.resize(size);
  return out;
}

// A random block of `period` bytes, then the same block again, and again with one byte
// changed: matches exactly one window back (and one byte further).
Bytes Repeated(size_t period, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes block(period);
  for (auto& b : block) b = static_cast<uint8_t>(rng() % 7);
  Bytes out = block;
  out.insert(out.end(), block.begin(), block.end());
  block[period / 2] ^= 1;
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

void Print(const std::string& name, const Bytes& data, char preset, int32_t window, bool deflate64,
           int32_t chain) {
  binrepack::DeflateHelper helper;
  helper.SetPKZipOption(preset);
  if (deflate64) helper.SetOptions(helper.Options() | binrepack::kOptDeflate64);
  helper.SetWindowSize(window);
  if (chain != 0) helper.SetChainLength(chain);
  helper.SetStreamSize(static_cast<int64_t>(data.size()));
  binrepack::MemoryView source(data.data(), static_cast<int64_t>(data.size()));
  binrepack::MemoryStream dest;
  binrepack::Deflate(source, dest, &helper);
  const Bytes out = dest.TakeBytes();
  std::printf("%s preset %c window %d (%d) deflate64 %d chain %d: %zu bytes, %016llx\n",
              name.c_str(), preset, window, helper.WindowSize(), deflate64 ? 1 : 0, chain,
              out.size(), static_cast<unsigned long long>(Fnv1a(out)));
}

void PrintAll(const std::string& name, const Bytes& data) {
  for (const char preset : {'0', '2', 'f', 'n', 's', 'x'}) {
    for (const bool deflate64 : {false, true}) {
      for (const int32_t window : {1024, 3072, 7168, 16384, 23552, 32768, 50176, 65536}) {
        if (!deflate64 && window > 32768) continue;
        Print(name, data, preset, window, deflate64, 0);
      }
    }
  }
  // Chain lengths set by hand (n's other tuning kept); -1 is no limit.
  for (const int32_t chain : {4, 5, 17, 33, 100, -1}) {
    for (const int32_t window : {4096, 5120, 32768}) {
      if (chain == -1 && data.size() > (1u << 20)) continue;
      Print(name, data, 'n', window, false, chain);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), {});
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    Print(name + " whole", file, 'n', 32768, false, 0);
    const Bytes head(file.begin(), file.begin() + std::min<size_t>(file.size(), 2u << 20));
    PrintAll(name, head);
  }
  for (uint32_t seed = 1; seed <= 6; ++seed)
    PrintAll("stress" + std::to_string(seed), Stress(150000 + seed * 40000, seed));
  for (const size_t period : {1024, 3072, 32768, 65536}) {
    PrintAll("repeated" + std::to_string(period), Repeated(period, static_cast<uint32_t>(period)));
  }
  PrintAll("zeros", Bytes(300000, 0));
  PrintAll("tiny", Bytes{1, 2, 3, 1, 2, 3, 1});
  return 0;
}
