// Our Inflate against zlib's inflate and libdeflate's decompressor, on the same raw deflate
// streams (made by zlib at its default level), memory stream to memory stream.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "codec/corpus.h"
#include "deflate/codec.h"
#include "io/stream.h"

namespace binrepack::bench {
namespace {

// Times four ways of decoding the same raw deflate streams and checks that each gives back the
// original bytes. The setup compresses every corpus input once with zlib, keeps the pair as a case
// for the whole run and registers the timings on it. It then measures the heap use of our decoder,
// before any timing starts. A wrong result ends the program, so no summary is printed from bad
// output.
std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib deflate failed");
  // Trimmed to the bytes produced, because the vector's size is later passed to the decoders as
  // the length of the compressed data.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One input in both forms; decoding compressed must give original. The timing functions hold plain
// pointers to it, so its address must not change once they are registered.
struct Case {
  std::string name;
  std::vector<uint8_t> original;
  std::vector<uint8_t> compressed;
};

// Inside the timed loops this tests only the return code; the byte comparison comes after the
// loop, where it costs no measured time.
void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "inflate_bench: wrong output: %s\n", what.c_str());
    std::exit(1);
  }
}

// The output is compared once, after the loop, when dest holds the last iteration's bytes.
void RunOurs(benchmark::State& state, const Case* c) {
  MemoryStream dest;
  dest.Reserve(static_cast<int64_t>(c->original.size()));
  for (auto _ : state) {
    dest.Clear();
    // A new view per iteration starts reading at the first compressed byte again.
    MemoryView source(c->compressed.data(), static_cast<int64_t>(c->compressed.size()));
    benchmark::DoNotOptimize(InflateDefault(source, dest));
  }
  Check(dest.Bytes() == c->original, c->name + " (ours)");
  state.counters["data_bytes"] = static_cast<double>(c->original.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->original.size()));
}

void RunZlib(benchmark::State& state, const Case* c) {
  // One byte more than needed, so that output that is too long gives a wrong count, and an empty
  // input still has a real buffer.
  std::vector<uint8_t> out(c->original.size() + 1);
  size_t produced = 0;
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(c->compressed.data());
    z.avail_in = static_cast<uInt>(c->compressed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    produced = z.total_out;
    inflateEnd(&z);
    Check(rc == Z_STREAM_END, c->name + " (zlib)");
  }
  // The count is tested first; the comparison then covers the original's length and leaves out the
  // spare byte.
  Check(produced == c->original.size() &&
            std::equal(c->original.begin(), c->original.end(), out.begin()),
        c->name + " (zlib)");
  state.counters["data_bytes"] = static_cast<double>(c->original.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->original.size()));
}

void RunLibdeflate(benchmark::State& state, const Case* c) {
  // Exactly the original size: a longer result makes libdeflate fail for lack of space. A shorter
  // one still counts as success because the produced size is asked for, so that size is checked
  // after the loop.
  std::vector<uint8_t> out(c->original.size());
  size_t produced = 0;
  for (auto _ : state) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const auto rc = libdeflate_deflate_decompress(d, c->compressed.data(), c->compressed.size(),
                                                  out.data(), out.size(), &produced);
    libdeflate_free_decompressor(d);
    Check(rc == LIBDEFLATE_SUCCESS, c->name + " (libdeflate)");
  }
  Check(produced == c->original.size() && out == c->original, c->name + " (libdeflate)");
  state.counters["data_bytes"] = static_cast<double>(c->original.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->original.size()));
}

// libdeflate's decompressor followed by libdeflate's CRC-32 of the output: the same work as
// our Inflate, which always computes the checksum.
void RunLibdeflateCrc(benchmark::State& state, const Case* c) {
  std::vector<uint8_t> out(c->original.size());
  size_t produced = 0;
  uint32_t crc = 0;
  for (auto _ : state) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    const auto rc = libdeflate_deflate_decompress(d, c->compressed.data(), c->compressed.size(),
                                                  out.data(), out.size(), &produced);
    libdeflate_free_decompressor(d);
    // Covers the bytes actually produced and runs inside the timed loop, as a second pass over the
    // output.
    crc = libdeflate_crc32(0, out.data(), produced);
    benchmark::DoNotOptimize(crc);
    Check(rc == LIBDEFLATE_SUCCESS, c->name + " (libdeflate+crc32)");
  }
  Check(produced == c->original.size() && out == c->original, c->name + " (libdeflate+crc32)");
  state.counters["data_bytes"] = static_cast<double>(c->original.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->original.size()));
}

// Peak bytes allocated by one InflateDefault call beyond its two streams.
int64_t MemoryPerCall(const Case& c) {
  MemoryStream dest;
  // Done before the reset, so that the output buffer counts as already held and not as memory of
  // the call.
  dest.Reserve(static_cast<int64_t>(c.original.size()));
  MemoryView source(c.compressed.data(), static_cast<int64_t>(c.compressed.size()));
  ResetPeakAllocation();
  // Equals the bytes held at the reset. If 10 MB were held and the peak rose to 10.5 MB, the
  // result would be 0.5 MB.
  const int64_t base = PeakAllocation();
  InflateDefault(source, dest);
  return PeakAllocation() - base;
}

const BenchRegistrar kInflate([](const Corpus& corpus) {
  // Static, because the benchmarks run after this function has returned. Growing the vector moves
  // the unique_ptrs but not the cases they own, so pointers already registered stay valid.
  static std::vector<std::unique_ptr<Case>> cases;
  auto add = [](const std::string& set, const Input& input) {
    auto c = std::make_unique<Case>();
    c->name = input.name;
    c->original = input.data;
    c->compressed = ZlibCompress(input.data, Z_DEFAULT_COMPRESSION);
    // Taken before the move below, which leaves c empty.
    const Case* p = c.get();
    cases.push_back(std::move(c));
    const std::string prefix = "inflate/" + set + "/" + p->name + "/";
    // The unit affects only the console lines; the summary converts every time back to seconds
    // before adding it up.
    benchmark::RegisterBenchmark((prefix + "ours").c_str(), RunOurs, p)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((prefix + "zlib").c_str(), RunZlib, p)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((prefix + "libdeflate").c_str(), RunLibdeflate, p)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((prefix + "libdeflate+crc32").c_str(), RunLibdeflateCrc, p)
        ->Unit(benchmark::kMicrosecond);
  };
  for (const auto& input : corpus.files) add("corpus", input);
  for (const auto& input : corpus.small) add("small", input);
  {
    // An empty fixed-code block: builds the process-wide fixed-code tables, which are made
    // once per program and are not part of a call's memory.
    MemoryView empty_fixed("\x03\x00", 2);
    MemoryStream ignored;
    // Must come before the measuring loop, or the first input with a fixed-code block would be
    // charged for the tables.
    InflateDefault(empty_fixed, ignored);
  }
  // The largest single call counts, since each call is measured from its own base.
  int64_t most = 0;
  for (const auto& c : cases) most = std::max(most, MemoryPerCall(*c));
  std::printf(
      "Inflate: most memory allocated by one call beyond its streams, over all %zu inputs: %.1f "
      "KiB\n",
      cases.size(), static_cast<double>(most) / 1024.0);
});

}  // namespace
}  // namespace binrepack::bench
