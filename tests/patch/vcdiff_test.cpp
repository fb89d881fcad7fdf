// The VCDIFF reader in-process: a patch with any one byte changed is refused or still gives
// the target it was made for (each window's Adler-32 stands between a damaged patch and a
// wrong result), and the windows' LZMA streams run on from one window to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "io/stream.h"
#include "patch/patch_error.h"
#include "patch/vcdiff.h"

namespace binrepack {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (size_t k = 0; k < size; ++k) {
    seed = seed * 1103515245u + 12345u;
    // Half text-like runs that LZMA compresses, half noise.
    bytes[k] = (k / 1024) % 2 == 0 ? static_cast<uint8_t>('a' + (k / 7) % 26) : static_cast<uint8_t>(seed >> 24);
  }
  return bytes;
}

struct Pair {
  Bytes source, target, patch;
};

Pair MakePair(bool secondary) {
  Pair pair;
  pair.source = Pattern(40000, 1);
  pair.target = pair.source;
  // A shifted block, a changed run and growth: copies, adds and runs in several windows.
  pair.target.insert(pair.target.begin() + 12000, pair.source.begin() + 25000, pair.source.begin() + 30000);
  for (size_t k = 33000; k < 33500; ++k) pair.target[k] = static_cast<uint8_t>(k * 31);
  pair.target.insert(pair.target.end(), 3000, 'z');
  const Bytes tail = Pattern(2000, 9);
  pair.target.insert(pair.target.end(), tail.begin(), tail.end());
  MemoryStream source(pair.source), target(pair.target), patch;
  VcdiffCreateOptions options;
  options.secondary = secondary;
  options.window_size = 8192;
  const VcdiffCreateReport report = CreateVcdiff(source, target, patch, options);
  EXPECT_GT(report.windows, 5);
  pair.patch = patch.Bytes();
  return pair;
}

Bytes Apply(const Bytes& patch, const Bytes& source_bytes) {
  MemoryView view(patch.data(), static_cast<int64_t>(patch.size()));
  MemoryStream source(source_bytes), out;
  ApplyVcdiff(view, source, out, false);
  return out.Bytes();
}

TEST(Vcdiff, EveryOneByteDamageIsRefusedOrHarmless) {
  for (bool secondary : {false, true}) {
    SCOPED_TRACE(secondary ? "LZMA" : "no secondary compression");
    const Pair pair = MakePair(secondary);
    ASSERT_EQ(Apply(pair.patch, pair.source), pair.target);
    int refused = 0;
    for (size_t k = 0; k < pair.patch.size(); ++k) {
      for (uint8_t flip : {0x01, 0x80}) {
        Bytes damaged = pair.patch;
        damaged[k] ^= flip;
        try {
          EXPECT_EQ(Apply(damaged, pair.source), pair.target) << "byte " << k;
        } catch (const PatchError&) {
          ++refused;
        }
      }
    }
    // Nearly every damage is caught; the few harmless ones are, for example, an address
    // written in another mode that means the same.
    EXPECT_GT(refused, static_cast<int>(pair.patch.size()));
  }
}

// VCDIFF has no end marker: a patch cut between two windows is a sound patch of fewer windows
// (its output is a whole-window prefix of the target); cut anywhere else it is refused.
TEST(Vcdiff, TruncatedPatchIsRefusedUnlessCutBetweenWindows) {
  const Pair pair = MakePair(true);
  int refused = 0;
  for (size_t cut = 1; cut < pair.patch.size(); cut += 7) {
    const Bytes head(pair.patch.begin(), pair.patch.begin() + static_cast<long>(cut));
    try {
      const Bytes out = Apply(head, pair.source);
      EXPECT_EQ(out.size() % 8192, 0u) << "cut at " << cut;
      EXPECT_TRUE(std::equal(out.begin(), out.end(), pair.target.begin())) << "cut at " << cut;
    } catch (const PatchError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, static_cast<int>(pair.patch.size() / 7) - 10);
}

}  // namespace
}  // namespace binrepack
