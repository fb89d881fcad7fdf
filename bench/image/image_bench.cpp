// Fixtures for timing `binrepack images export` and `images import` (see run.sh):
//   image_bench make-folder DIR [COUNT]   COUNT TIMs (default 1000, about 100 MB) of every mode
//   image_bench edit-pngs DIR             changes a square of pixels in every PNG of DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/png.h"

namespace {

namespace fs = std::filesystem;
using namespace binrepack;

// Appends the low `bytes` bytes of value, lowest first, as TIM fields are stored: 0x10 in 4 bytes
// gives 10 00 00 00. At most 4, the width of value.
void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    std::exit(1);
  }
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The fixed start makes equal calls write equal folders. It must not be 0, which the shifts and
// XORs below would keep at 0 forever.
uint32_t state = 12345;
uint32_t Random() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// A texture-like value at (x, y): bands, rings and a little noise, in 0..255.
int Texel(int x, int y, int seed) {
  // The divisor runs from 40 to 89, so it is never 0. For seed 1 at (0, 0), rings is 26384 / 41 =
  // 643 and bands 0; the low 8 bits leave 131, plus noise of 0 to 2.
  const int rings = ((x - 128) * (x - 128) + (y - 100) * (y - 100)) / (40 + seed % 50);
  const int bands = (x * (3 + seed % 5) + y * (2 + seed % 7)) / 16;
  return (rings + bands + static_cast<int>(Random() % 3)) & 255;
}

// Mode by position: 35 % 8-bit, 35 % 16-bit, 15 % 4-bit, 15 % 24-bit.
std::vector<uint8_t> MakeTim(int n) {
  const int pick = n % 20;
  const int mode = pick < 7 ? 1 : pick < 14 ? 2 : pick < 17 ? 0 : 3;
  // A unit is 16 bits, which hold 4, 2, 1 or 2/3 pixels, so the images are 512 pixels wide in
  // 4-bit mode and 256 in the others.
  const uint16_t w = mode == 0 ? 128 : mode == 1 ? 128 : mode == 2 ? 256 : 384;  // units
  const uint16_t h = 256;
  std::vector<uint8_t> out;
  Put(out, 0x10, 4);
  Put(out, static_cast<uint32_t>(mode) | (mode < 2 ? 8 : 0), 4);
  if (mode < 2) {
    const int colours = mode == 0 ? 16 : 256;
    // The length counts itself and the four 16-bit fields after it: 12 + 16 * 2 = 44, or 12 + 256
    // * 2 = 524.
    Put(out, 12 + colours * 2, 4);
    Put(out, 0, 2);
    Put(out, 480, 2);
    Put(out, colours, 2);
    Put(out, 1, 2);
    for (int i = 0; i < colours; ++i) {
      // 0x0421 is one step in each of the three 5-bit channels. Odd entries also set the top bit:
      // with n = 1, entry 1 is 0x8428 and entry 2 is 0x0849.
      Put(out, i == 0 ? 0 : ((i * 0x0421 + n * 7) & 0x7FFF) | (i & 1 ? 0x8000 : 0), 2);
    }
  }
  Put(out, 12 + uint32_t{w} * h * 2, 4);
  Put(out, 320, 2);
  Put(out, 0, 2);
  Put(out, w, 2);
  Put(out, h, 2);
  const int width = mode == 0 ? w * 4 : mode == 1 ? w * 2 : mode == 2 ? w : w * 2 / 3;
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x) {
      const int t = Texel(x, y, n);
      if (mode == 0) {
        // The left pixel of a pair is the low half of the byte, so an odd x completes the byte
        // that the even x before it pushed.
        if (x & 1) row.back() |= static_cast<uint8_t>((t & 15) << 4);
        else row.push_back(static_cast<uint8_t>(t & 15));
      } else if (mode == 1) {
        row.push_back(static_cast<uint8_t>(t));
      } else if (mode == 2) {
        // Five bits a channel, red lowest: t = 100 gives 12, 19 and 5, together 0x166C. Only t
        // below 4 gives 0.
        const int value = t < 4 ? 0 : (t >> 3) | ((255 - t) >> 3 << 5) | ((t * 3 & 255) >> 3 << 10);
        Put(row, static_cast<uint32_t>(value), 2);
      } else {
        row.insert(row.end(), {static_cast<uint8_t>(t), static_cast<uint8_t>(255 - t),
                               static_cast<uint8_t>(t * 3)});
      }
    }
    // A row must take exactly w units. The present widths fill it; one that w * 2 / 3 rounds down
    // would not (w = 385: 768 of 770 bytes).
    row.resize(size_t{w} * 2, 0);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

int MakeFolder(const fs::path& folder, int count) {
  fs::create_directories(folder);
  uint64_t total = 0;
  for (int n = 1; n <= count; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.tim", n);
    const auto tim = MakeTim(n);
    total += tim.size();
    WriteFile(folder / name, tim);
  }
  std::printf("%d TIMs, %llu bytes in %s\n", count, static_cast<unsigned long long>(total),
              folder.string().c_str());
  return 0;
}

int EditPngs(const fs::path& folder) {
  int edited = 0;
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().extension() != ".png") continue;
    PngImage png = DecodePng(ReadFile(item.path()));
    // A 32 x 32 square of one index or colour, as a small paint edit would leave.
    const int channels = png.Channels();
    // The bounds cut the square off in a small image; one at most 10 pixels wide or high stays
    // unchanged.
    for (uint32_t y = 10; y < 42 && y < png.height; ++y) {
      for (uint32_t x = 10; x < 42 && x < png.width; ++x) {
        uint8_t* p = &png.pixels[(size_t{y} * png.width + x) * channels];
        if (channels == 1) {
          *p = 1;
        } else {
          // Multiples of 8, so they survive a cut to 5 bits a channel.
          p[0] = 248;
          p[1] = 8;
          p[2] = 64;
          if (channels == 4) p[3] = 255;
        }
      }
    }
    WriteFile(item.path(), EncodePng(png));
    ++edited;
  }
  std::printf("%d PNGs edited\n", edited);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Empty unless DIR is given, so neither branch below can use a missing argv[2].
  const std::string mode = argc > 2 ? argv[1] : "";
  if (mode == "make-folder") return MakeFolder(argv[2], argc > 3 ? std::atoi(argv[3]) : 1000);
  if (mode == "edit-pngs") return EditPngs(argv[2]);
  std::fprintf(stderr, "usage: image_bench make-folder DIR [COUNT] | edit-pngs DIR\n");
  return 2;
}
