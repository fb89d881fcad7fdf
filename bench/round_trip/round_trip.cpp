// The compressor's round trip over many generated inputs, to run after every compressor change:
// each seed makes an input and a setting (tests/common/round_trip_inputs.h, the same cases as
// the round-trip test, which runs the first 400); the stream is decoded by our inflate and, for
// plain deflate, by zlib. Prints every failing seed (remade by MakeRoundTripCase(seed)) and a
// summary; exits 1 if any failed.
//   round_trip [COUNT [FIRST [THREADS]]]   default: 20000 seeds from 1, every core
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/round_trip_inputs.h"
#include "common/zlib_oracle.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace {

using binrepack::testing::RoundTripCase;

// "" when the case's stream decodes to its input (with its checksum) with ours and with zlib.
std::string Check(const RoundTripCase& c, uint64_t& compressed) {
  using namespace binrepack;
  DeflateHelper helper;
  binrepack::testing::ApplySetting(*c.setting, helper);
  MemoryView source(c.data.data(), static_cast<int64_t>(c.data.size()));
  MemoryStream packed;
  const uint32_t crc = Deflate(source, packed, &helper);
  compressed += static_cast<uint64_t>(packed.Size());
  const auto stream = packed.TakeBytes();
  try {
    DeflateHelper back;
    if (c.setting->Deflate64()) back.SetOptions(back.Options() | kOptDeflate64);
    MemoryView in(stream.data(), static_cast<int64_t>(stream.size()));
    MemoryStream out;
    if (Inflate(in, out, &back) != crc) return "our inflate: another checksum";
    if (!(out.Bytes() == c.data)) return "our inflate: other bytes";
  } catch (const std::exception& e) {
    return std::string("our inflate: ") + e.what();
  }
  if (!c.setting->Deflate64()) {
    std::vector<uint8_t> out;
    if (!binrepack::testing::ZlibRawInflate(stream.data(), stream.size(), out)) return "zlib rejects it";
    if (out != c.data) return "zlib: other bytes";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
  const uint64_t first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  unsigned threads = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3]))
                              : std::max(1u, std::thread::hardware_concurrency());
  std::atomic<uint64_t> next{first};
  std::atomic<uint64_t> failed{0}, bytes{0}, compressed{0};
  std::mutex print;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      uint64_t local_bytes = 0, local_compressed = 0;
      for (uint64_t seed; (seed = next++) < first + count;) {
        const RoundTripCase c = binrepack::testing::MakeRoundTripCase(seed);
        local_bytes += c.data.size();
        const std::string fault = Check(c, local_compressed);
        if (!fault.empty()) {
          ++failed;
          std::lock_guard lock(print);
          std::printf("FAIL %s: %s\n", binrepack::testing::DescribeCase(c).c_str(), fault.c_str());
        }
      }
      bytes += local_bytes;
      compressed += local_compressed;
    });
  }
  for (auto& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu seeds from %llu (%.1f MB in, %.1f MB out) on %u threads in %.1f s: %llu failed\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
              bytes / 1e6, compressed / 1e6, threads, seconds,
              static_cast<unsigned long long>(failed.load()));
  return failed ? 1 : 0;
}
