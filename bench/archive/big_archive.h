// A large generated BIN archive for the unpack and pack benchmarks: about 1000 TIM-like
// entries of 2 KiB to 200 KiB, most of them compressed with zlib (raw deflate, size field
// rounded up to 4), about 100 MB in all. Deterministic for a given seed.
#pragma once

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/archive_builder.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::bench {

struct BigEntry {
  uint8_t kind = 0;
  uint16_t info = 0;
  bool compressed = false;
  std::vector<uint8_t> content;  // the unpacked bytes
  std::vector<uint8_t> stored;   // the bytes in the archive (deflate data or the content)
};

struct BigArchiveOptions {
  int entries = 1000;
  uint32_t seed = 1;
  int compressed_percent = 85;
  size_t min_size = 2 * 1024;
  size_t max_size = 200 * 1024;
  // Sizes spread evenly over their logarithm (as many 1-2 KiB entries as 512 KiB-1 MiB ones)
  // instead of evenly over the bytes.
  bool log_sizes = false;
};

// The mixed archive of the thread benchmarks: 10,000 TIM-like entries of 1 KiB to 1 MiB,
// spread over the logarithm of their size, about half of them compressed (about 1 GB).
inline BigArchiveOptions MixedArchiveOptions() {
  BigArchiveOptions options;
  options.entries = 10000;
  options.compressed_percent = 50;
  options.min_size = 1024;
  options.max_size = 1024 * 1024;
  options.log_sizes = true;
  return options;
}

// 10,000 tiny entries of 16 to 256 bytes, about half of them compressed: a run made of the
// hand-offs between threads more than of work.
inline BigArchiveOptions TinyArchiveOptions() {
  BigArchiveOptions options;
  options.entries = 10000;
  options.compressed_percent = 50;
  options.min_size = 16;
  options.max_size = 256;
  return options;
}

class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 16);
  }

 private:
  uint64_t state_;
};

// A TIM-like image: a 16-bit header, then pixel rows of gradients and shapes with noise in
// the low bits, which compress to roughly two thirds like real textures do.
inline std::vector<uint8_t> TimLikeBytes(size_t size, Rng& rng) {
  std::vector<uint8_t> out(size);
  const uint32_t header[] = {0x10, 0x02, static_cast<uint32_t>(size - 8), 0, 0x01000100};
  for (size_t i = 0; i < sizeof header && i < size; ++i)
    out[i] = static_cast<uint8_t>(header[i / 4] >> (8 * (i % 4)));
  const size_t width = 256;
  const uint32_t phase = rng.Next();
  for (size_t i = std::min(size, sizeof header); i < size; i += 2) {
    const size_t pixel = i / 2;
    const uint32_t x = pixel % width, y = static_cast<uint32_t>(pixel / width);
    uint32_t r = (x + (phase & 63)) >> 3, g = (y + (phase >> 8 & 63)) >> 3, b = ((x ^ y) >> 4) & 31;
    if (((x / 32) + (y / 32) + phase) % 5 == 0) r = g = b = phase % 31;  // flat tiles
    const uint32_t noise = rng.Next();
    r = (r + (noise & 3)) & 31;
    g = (g + ((noise >> 2) & 1)) & 31;
    const uint16_t color = static_cast<uint16_t>(r | (g << 5) | (b << 10));
    out[i] = static_cast<uint8_t>(color);
    if (i + 1 < size) out[i + 1] = static_cast<uint8_t>(color >> 8);
  }
  return out;
}

inline std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& input) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::vector<uint8_t> out(deflateBound(&z, input.size()) + 16);
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::vector<BigEntry> MakeBigEntries(const BigArchiveOptions& options = {}) {
  Rng rng(options.seed);
  std::vector<BigEntry> entries(static_cast<size_t>(options.entries));
  for (auto& entry : entries) {
    entry.compressed = static_cast<int>(rng.Next() % 100) < options.compressed_percent;
    size_t size = options.min_size + rng.Next() % (options.max_size - options.min_size + 1);
    if (options.log_sizes) {
      const double low = std::log(static_cast<double>(options.min_size));
      const double high = std::log(static_cast<double>(options.max_size));
      const double at = static_cast<double>(rng.Next()) / 4294967296.0;
      size = static_cast<size_t>(std::exp(low + (high - low) * at));
    }
    size &= ~size_t(3);  // raw lengths stay multiples of 4, so the layout reads back
    entry.content = TimLikeBytes(size, rng);
    if (entry.compressed) {
      entry.kind = 16;
      entry.info = static_cast<uint16_t>(rng.Next() % 0xFF00);
      entry.stored = RawDeflate(entry.content);
    } else {
      const uint8_t kinds[] = {16, 17, 3, 5};
      entry.kind = kinds[rng.Next() % 4];
      entry.info = entry.kind == 16 ? 0xFF00 : static_cast<uint16_t>(rng.Next());
      entry.stored = entry.content;
    }
  }
  return entries;
}

// Writes the entries by pack's rules (through the tests' archive writer); returns the
// archive's size.
inline uint64_t WriteBigArchive(const std::filesystem::path& path,
                                const std::vector<BigEntry>& entries) {
  testing::ArchiveBuilder builder;
  for (const auto& entry : entries) {
    const uint32_t size = entry.compressed
                              ? static_cast<uint32_t>((entry.stored.size() + 3) & ~size_t(3))
                              : static_cast<uint32_t>(entry.stored.size());
    builder.Verbatim(entry.kind, entry.info, entry.stored, size);
  }
  const std::vector<uint8_t> bytes = builder.Build();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return bytes.size();
}

// A folder for one benchmark program's files, removed when the program ends.
class BenchFolder {
 public:
  BenchFolder() {
    const char* base = std::getenv("BINREPACK_BENCH_DIR");
    path_ = std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
            ("binrepack_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The default big archive, made once per program: its entries and its file.
struct BigArchive {
  std::vector<BigEntry> entries;
  std::filesystem::path path;
  uint64_t size = 0;
};

inline const BigArchive& SharedBigArchive() {
  static BenchFolder folder;
  static const BigArchive archive = [] {
    BigArchive a;
    a.entries = MakeBigEntries();
    a.path = folder.path() / "big.bin";
    a.size = WriteBigArchive(a.path, a.entries);
    return a;
  }();
  return archive;
}

// The codec work of unpack: every compressed entry inflated by our codec from memory into
// `output`, every raw entry copied. Returns the bytes written, so that no work is left out.
inline int64_t InflateEntries(const BigArchive& archive, MemoryStream& output) {
  int64_t written = 0;
  for (const auto& entry : archive.entries) {
    output.Clear();
    if (entry.compressed) {
      MemoryView source(entry.stored.data(), static_cast<int64_t>(entry.stored.size()));
      InflateDefault(source, output);
    } else {
      output.WriteExact(entry.stored.data(), static_cast<int64_t>(entry.stored.size()));
    }
    written += output.Size();
  }
  return written;
}

// The codec work of pack: every compressed entry's content deflated into `output`, every raw
// entry copied. Returns the bytes written.
inline int64_t DeflateEntries(const BigArchive& archive, MemoryStream& output) {
  int64_t written = 0;
  for (const auto& entry : archive.entries) {
    output.Clear();
    if (entry.compressed) {
      MemoryView source(entry.content.data(), static_cast<int64_t>(entry.content.size()));
      DeflateDefault(source, output);
    } else {
      output.WriteExact(entry.content.data(), static_cast<int64_t>(entry.content.size()));
    }
    written += output.Size();
  }
  return written;
}

inline const std::filesystem::path& BenchScratch() {
  static BenchFolder folder;
  return folder.path();
}

}  // namespace binrepack::bench
