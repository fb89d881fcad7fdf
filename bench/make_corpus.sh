#!/usr/bin/env bash
# Builds the codec benchmark corpus, the same on every machine of one kind, into the folder
# given as argument (default build/corpus):
#   elf.bin       the first 8 MiB of a large ELF binary of the toolchain
#   cxx-headers.tar  the C++ standard library headers, fixed order, owner and mtime
#   docs.txt      the first 4 MiB of the packages' copyright texts, in name order
#   image4.bin, image8.bin, image16.bin  generated image-like data of 4, 8 and 16 bits per pixel
set -euo pipefail
out="${1:-build/corpus}"
mkdir -p "$out"
export LC_ALL=C

elf=""
for candidate in /usr/lib/gcc/x86_64-linux-gnu/*/cc1plus /usr/lib/gcc/*/*/cc1plus /usr/bin/cmake /usr/bin/gdb /usr/bin/c++; do
  if [[ -f "$candidate" ]]; then elf="$candidate"; break; fi
done
[[ -n "$elf" ]] || { echo "make_corpus.sh: no large ELF binary found" >&2; exit 1; }
head -c $((8 << 20)) "$elf" > "$out/elf.bin"

headers=$(ls -d /usr/include/c++/* | sort -V | tail -n 1)
tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=ustar \
  -cf "$out/cxx-headers.tar" -C "$(dirname "$headers")" "$(basename "$headers")"

# (head stops reading early, so the pipe may end cat by SIGPIPE)
(set +o pipefail; find /usr/share/doc -name copyright -type f | sort | xargs cat 2>/dev/null | head -c $((4 << 20)) > "$out/docs.txt")

# Image-like data: smooth shapes, gradients and a little noise, as textures hold.
generator="$out/.make_images"
cat > "$generator.cpp" <<'CPP'
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
static uint32_t state = 12345;
static uint32_t Next() { state = state * 1103515245u + 12345u; return state >> 16; }
static int Pixel(int x, int y, int levels) {
  int v = ((x * 3 + y) / 7 + ((x / 32 + y / 32) % 2) * 5 + ((x - 200) * (x - 200) + (y - 150) * (y - 150) < 6000 ? 9 : 0));
  if (Next() % 16 == 0) v += Next() % 3;
  return v % levels;
}
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string dir = argv[1];
  {  // 4 bits per pixel, two pixels per byte, 1024 x 512
    std::vector<uint8_t> d;
    for (int y = 0; y < 512; ++y) for (int x = 0; x < 1024; x += 2) d.push_back(Pixel(x, y, 16) | Pixel(x + 1, y, 16) << 4);
    FILE* f = std::fopen((dir + "/image4.bin").c_str(), "wb"); std::fwrite(d.data(), 1, d.size(), f); std::fclose(f);
  }
  {  // 8 bits per pixel, 1024 x 1024
    std::vector<uint8_t> d;
    for (int y = 0; y < 1024; ++y) for (int x = 0; x < 1024; ++x) d.push_back(Pixel(x, y, 256));
    FILE* f = std::fopen((dir + "/image8.bin").c_str(), "wb"); std::fwrite(d.data(), 1, d.size(), f); std::fclose(f);
  }
  {  // 16 bits per pixel (5-5-5 colour, little-endian), 512 x 512
    std::vector<uint8_t> d;
    for (int y = 0; y < 512; ++y) for (int x = 0; x < 512; ++x) {
      const int r = Pixel(x, y, 32), g = Pixel(y, x, 32), b = (x / 16 + y / 16) % 32;
      const int v = r | g << 5 | b << 10;
      d.push_back(v & 0xFF); d.push_back(v >> 8);
    }
    FILE* f = std::fopen((dir + "/image16.bin").c_str(), "wb"); std::fwrite(d.data(), 1, d.size(), f); std::fclose(f);
  }
  return 0;
}
CPP
c++ -O2 -o "$generator" "$generator.cpp"
"$generator" "$out"
rm -f "$generator" "$generator.cpp"
ls -l "$out"
