// The compressor's observable results for many inputs and settings, one line each, for
// comparing two builds byte for byte (bench/deflate_ab/exact.sh builds two revisions and diffs
// their lines). Each line: the input, the settings, a 64-bit hash of the output, the returned
// checksum, the sizes written back to the helper, and a hash of the progress percentages
// reported, and whether zlib decodes the stream to the input ("sound" or "BROKEN"; "d64" for
// Deflate64) (or "error" and the message's hash when the run fails). The settings cover every
// preset, block kind, Deflate64, window sizes (powers of 2 and not), candidate budgets set by
// hand, lazy matching off, Adler-32, progress and short reads.
//   deflate_exact FILE...   the files whole (default settings and the block kinds), slices of
//                           them (every setting) and generated hostile inputs (every setting)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../../tests/common/chain_bytes.h"
#include "../../tests/common/round_trip_inputs.h"
#include "../../tests/common/zlib_oracle.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace {

using binrepack::DeflateHelper;

struct Input {
  std::string name;
  std::vector<uint8_t> data;
};

uint64_t Fnv(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// A source that delivers at most `chunk` bytes per read, as a pipe may.
class ChunkedView final : public binrepack::Stream {
 public:
  ChunkedView(const std::vector<uint8_t>& data, int64_t chunk)
      : view_(data.data(), static_cast<int64_t>(data.size())), chunk_(chunk) {}
  int64_t Read(void* buffer, int64_t count) override {
    return view_.Read(buffer, count < chunk_ ? count : chunk_);
  }
  int64_t Write(const void* buffer, int64_t count) override { return view_.Write(buffer, count); }
  int64_t Seek(int64_t offset, binrepack::SeekOrigin origin) override {
    return view_.Seek(offset, origin);
  }
  int64_t Size() override { return view_.Size(); }

 private:
  binrepack::MemoryView view_;
  int64_t chunk_;
};

struct Setting {
  std::string name;
  char preset = 0;     // 0: the default letter
  int32_t blocks = 0;  // 0: every kind
  bool deflate64 = false;
  int32_t window = 0;  // 0: the default (65536 with Deflate64)
  int32_t chain = 0;   // 0: the preset's candidate budget; -1: no limit
  bool no_lazy = false;
  bool adler32 = false;
  bool progress = false;
  int64_t chunk = 0;  // 0: the source delivers everything asked
};

std::vector<Setting> AllSettings() {
  std::vector<Setting> all;
  const char presets[] = {0, '0', '2', 'f', 's', 'x'};
  const int32_t blocks[] = {0, binrepack::kOptStored, binrepack::kOptStatic, binrepack::kOptDynamic,
                            binrepack::kOptStatic | binrepack::kOptDynamic};
  for (const bool d64 : {false, true}) {
    for (const char p : presets) {
      for (const int32_t b : blocks) {
        Setting s;
        s.preset = p;
        s.blocks = b;
        s.deflate64 = d64;
        s.name = std::string("preset=") + (p ? p : 'n') + " blocks=" + std::to_string(b) +
                 (d64 ? " d64" : "");
        all.push_back(s);
      }
    }
    // Window sizes, powers of 2 and not, with the default tuning.
    for (const int32_t w :
         {1024, 1500, 3000, 3072, 7168, 8192, 16384, 20000, 23552, 32768, 40000, 50176, 65536}) {
      Setting s;
      s.deflate64 = d64;
      s.window = w;
      s.name = "window=" + std::to_string(w) + (d64 ? " d64" : "");
      all.push_back(s);
    }
  }
  // Candidate budgets set by hand (the default's other tuning kept), odd ones and none.
  for (const int32_t chain : {4, 5, 17, 33, 100, -1}) {
    for (const int32_t w : {4096, 5120, 32768}) {
      Setting s;
      s.window = w;
      s.chain = chain;
      s.name = "chain=" + std::to_string(chain) + " window=" + std::to_string(w);
      all.push_back(s);
    }
  }
  Setting s;
  s.no_lazy = true;
  s.name = "nolazy";
  all.push_back(s);
  s = Setting{};
  s.adler32 = true;
  s.name = "adler32";
  all.push_back(s);
  s = Setting{};
  s.progress = true;
  s.name = "progress";
  all.push_back(s);
  s.deflate64 = true;
  s.name = "progress d64";
  all.push_back(s);
  s = Setting{};
  s.chunk = 1000;
  s.name = "chunk=1000";
  all.push_back(s);
  s.chunk = 16385;
  s.progress = true;
  s.name = "chunk=16385 progress";
  all.push_back(s);
  return all;
}

void Run(const Input& input, const Setting& setting) {
  DeflateHelper helper;
  if (setting.preset) helper.SetPKZipOption(setting.preset);
  if (setting.blocks) {
    helper.SetOptions((helper.Options() &
                       ~(binrepack::kOptStored | binrepack::kOptStatic | binrepack::kOptDynamic)) |
                      setting.blocks);
  }
  if (setting.no_lazy) helper.SetOptions(helper.Options() & ~binrepack::kOptLazyMatch);
  if (setting.adler32) helper.AssignOptions(helper.Options() | binrepack::kOptAdler32);
  if (setting.deflate64) {
    helper.AssignOptions(helper.Options() | binrepack::kOptDeflate64);
    helper.SetWindowSize(65536);
  }
  if (setting.window) helper.SetWindowSize(setting.window);
  if (setting.chain) helper.SetChainLength(setting.chain);
  uint64_t progress = 1469598103934665603ull;
  if (setting.progress) {
    helper.SetStreamSize(-1);
    helper.SetOnProgressStep([&progress](int32_t percent) {
      const uint8_t b[4] = {static_cast<uint8_t>(percent), static_cast<uint8_t>(percent >> 8),
                            static_cast<uint8_t>(percent >> 16),
                            static_cast<uint8_t>(percent >> 24)};
      progress = Fnv(b, 4, progress);
    });
  }
  binrepack::MemoryStream dest;
  std::printf("%s | %s | ", input.name.c_str(), setting.name.c_str());
  try {
    uint32_t checksum;
    if (setting.chunk) {
      ChunkedView source(input.data, setting.chunk);
      checksum = binrepack::Deflate(source, dest, &helper);
    } else {
      binrepack::MemoryView source(input.data.data(), static_cast<int64_t>(input.data.size()));
      checksum = binrepack::Deflate(source, dest, &helper);
    }
    // Whether the stream decodes to the input: zlib judges plain deflate; a Deflate64 stream is
    // "d64" (no independent decoder in the harness).
    const char* verdict = "d64";
    if (!setting.deflate64) {
      std::vector<uint8_t> back;
      verdict = binrepack::testing::ZlibRawInflate(dest.Data(), static_cast<size_t>(dest.Size()),
                                                   back) &&
                        back == input.data
                    ? "sound"
                    : "BROKEN";
    }
    std::printf("%016llx %08x %lld %lld %016llx %s\n",
                static_cast<unsigned long long>(Fnv(dest.Data(), static_cast<size_t>(dest.Size()))),
                checksum, static_cast<long long>(helper.NormalSize()),
                static_cast<long long>(helper.CompressedSize()),
                static_cast<unsigned long long>(progress), verdict);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    std::printf("error %016llx\n",
                static_cast<unsigned long long>(
                    Fnv(reinterpret_cast<const uint8_t*>(what.data()), what.size())));
  }
}

std::vector<Input> HostileInputs() {
  std::vector<Input> all;
  std::mt19937 rng(12345);
  auto add = [&all](std::string name, std::vector<uint8_t> data) {
    all.push_back({std::move(name), std::move(data)});
  };
  for (const size_t n : {0, 1, 2, 3, 4, 5})
    add("tiny" + std::to_string(n), std::vector<uint8_t>(n, 'a'));
  add("equal300", std::vector<uint8_t>(300, 7));
  // Sizes around the buffer's and the slide's edges.
  for (const size_t n : {16383, 16384, 16385, 32767, 32768, 32769, 49409, 49410, 49411, 65535,
                         65536, 65537, 81920, 98305, 114690}) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
      d[i] = static_cast<uint8_t>("abcab0cabbacx"[(i * 7 + i / 13) % 13]);
    add("edge" + std::to_string(n), std::move(d));
  }
  add("zeros1M", std::vector<uint8_t>(1 << 20, 0));
  {
    std::vector<uint8_t> d(300000);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    add("random300K", std::move(d));
  }
  for (const size_t period : {2, 3, 7, 258, 259, 4097, 32768, 32769, 65536}) {
    std::vector<uint8_t> d(400000);
    std::vector<uint8_t> unit(period);
    for (auto& b : unit) b = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < d.size(); ++i) d[i] = unit[i % period];
    add("period" + std::to_string(period), std::move(d));
  }
  {
    // Random bytes with copies of earlier stretches at random distances and lengths.
    std::vector<uint8_t> d;
    while (d.size() < 600000) {
      if (d.size() > 70000 && rng() % 2) {
        const size_t dist = 1 + rng() % (d.size() < 70000 ? d.size() : 70000);
        const size_t len = 3 + rng() % (rng() % 8 ? 20 : 70000);
        for (size_t i = 0; i < len; ++i) d.push_back(d[d.size() - dist]);
      } else {
        for (int i = rng() % 30; i >= 0; --i) d.push_back(static_cast<uint8_t>(rng() % 4 + 'a'));
      }
    }
    add("copies600K", std::move(d));
  }
  {
    // Text-like bytes; a zero byte in the first kilobyte or not (the first-kilobyte test).
    std::vector<uint8_t> d(100000);
    for (auto& b : d) b = static_cast<uint8_t>("etaoin shrdlu\n"[rng() % 14]);
    add("text_nozero", d);
    d[500] = 0;
    add("text_zero", std::move(d));
  }
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 chain_rng(seed);
    add("chains" + std::to_string(seed),
        binrepack::testing::ChainBytes(150000 + seed * 40000, chain_rng, 3000, 1000));
  }
  for (const size_t period : {1024, 3072, 32768, 65536}) {
    // A random block, the same block again, and again with one byte changed: matches exactly
    // one window back (and one byte further).
    std::vector<uint8_t> block(period);
    for (auto& b : block) b = static_cast<uint8_t>(rng() % 7);
    std::vector<uint8_t> d = block;
    d.insert(d.end(), block.begin(), block.end());
    block[period / 2] ^= 1;
    d.insert(d.end(), block.begin(), block.end());
    add("repeated" + std::to_string(period), std::move(d));
  }
  // Rare bytes where a block starts, then a small alphabet: the first literals of the block get
  // its longest codes while the header's last bits are still pending (a bit writer that loses
  // bits there wrote streams that did not decode). A user's reproduction of it is the deflate
  // fuzz target's regression input below, read when the harness runs from the project root.
  for (const uint32_t symbols : {2u, 16u, 64u, 200u}) {
    for (const uint32_t prefix : {1u, 3u, 6u}) {
      std::vector<uint8_t> d;
      for (uint32_t k = 0; k < prefix; ++k) d.push_back(static_cast<uint8_t>(0xF0 + k));
      for (int i = 0; i < 30000; ++i) d.push_back(static_cast<uint8_t>(rng() % symbols));
      add("rare" + std::to_string(prefix) + "of" + std::to_string(symbols), std::move(d));
    }
  }
  {
    std::ifstream in("fuzz/regression/deflate/eddea76794df02ea9c84d2111e5b993f743904a9",
                     std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    if (d.size() > 4) add("user_report", std::vector<uint8_t>(d.begin() + 4, d.end()));
  }
  // The round-trip tests' generated inputs (their own setting aside: every setting runs here).
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    add("roundtrip" + std::to_string(seed),
        binrepack::testing::MakeRoundTripCase(seed, 120000).data);
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Input> files;
  for (int a = 1; a < argc; ++a) {
    std::ifstream in(argv[a], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    files.push_back({name, std::move(file)});
  }
  const std::vector<Setting> settings = AllSettings();
  // Whole files: the default settings, Deflate64 and the block kinds.
  for (const Input& file : files) {
    for (const Setting& s : settings) {
      if (s.window || s.chain || s.no_lazy || s.adler32 || s.chunk || (s.preset && s.preset != '2'))
        continue;
      Run(file, s);
    }
  }
  std::vector<Input> inputs = HostileInputs();
  for (const Input& file : files) {
    for (const size_t size : {size_t{4} << 10, size_t{24} << 10, size_t{80} << 10,
                              size_t{200} << 10, size_t{1} << 20}) {
      if (file.data.size() < size) continue;
      const size_t from = (file.data.size() - size) / 2;
      inputs.push_back({file.name + "@" + std::to_string(size >> 10) + "K",
                        {file.data.begin() + from, file.data.begin() + from + size}});
    }
  }
  for (const Input& input : inputs) {
    for (const Setting& s : settings) Run(input, s);
  }
  return 0;
}
