// Our DeflateDefault against zlib's deflate and libdeflate's compressor, both at level 6
// (and libdeflate's followed by its CRC-32, as ours computes one), on the same inputs,
// memory to memory. Before the timings, the set's compressed sizes are printed (and our
// output is checked by inflating it with zlib).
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

// Compresses each corpus input with three compressors and compares size, heap use and speed. A
// setup registered during static initialization runs once the corpus is loaded: it first prints
// the sizes for both input sets, inflating our output back with zlib, and then registers four
// timings per input. The timing functions receive pointers into the corpus, so its vectors must
// stay unchanged until the benchmarks have run. Each one reports the uncompressed size as
// "data_bytes", from which the final summary computes its totals.
size_t ZlibDeflate(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  out.resize(deflateBound(&z, data.size()) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("zlib deflate failed");
  const size_t n = z.total_out;
  deflateEnd(&z);
  return n;
}

// Clearing dest first makes the size returned at the end the output of this call alone, so one
// stream can serve every iteration of a timing loop.
size_t OurDeflate(const std::vector<uint8_t>& data, MemoryStream& dest) {
  dest.Clear();
  MemoryView source(data.data(), static_cast<int64_t>(data.size()));
  DeflateDefault(source, dest);
  return static_cast<size_t>(dest.Size());
}

// True only when zlib reaches the end of the raw stream and produces exactly the expected bytes.
// The length is compared before the contents, and inflateEnd runs on either outcome.
bool ZlibInflatesTo(const uint8_t* packed, size_t size, const std::vector<uint8_t>& expected) {
  z_stream z{};
  inflateInit2(&z, -15);
  // The spare byte lets a stream that decodes to one byte too many show up as a wrong total_out,
  // and keeps the buffer non-empty when the expected data is empty.
  std::vector<uint8_t> out(expected.size() + 1);
  z.next_in = const_cast<Bytef*>(packed);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const bool ok = rc == Z_STREAM_END && z.total_out == expected.size() &&
                  std::equal(expected.begin(), expected.end(), out.begin());
  inflateEnd(&z);
  return ok;
}

// Room for the output is reserved before the timed loop. The packed size is read after it and is
// therefore that of the last iteration.
void RunOurs(benchmark::State& state, const Input* input) {
  MemoryStream dest;
  dest.Reserve(static_cast<int64_t>(input->data.size() + input->data.size() / 8 + 1024));
  for (auto _ : state) benchmark::DoNotOptimize(OurDeflate(input->data, dest));
  state.counters["data_bytes"] = static_cast<double>(input->data.size());
  state.counters["packed_bytes"] = static_cast<double>(dest.Size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->data.size()));
}

// The buffer lives outside the loop, so after the first iteration ZlibDeflate resizes it to the
// length it already has. zlib's own state is still set up and freed in each iteration.
void RunZlib(benchmark::State& state, const Input* input) {
  std::vector<uint8_t> out;
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = ZlibDeflate(input->data, out));
  state.counters["data_bytes"] = static_cast<double>(input->data.size());
  state.counters["packed_bytes"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->data.size()));
}

void RunLibdeflate(benchmark::State& state, const Input* input) {
  // libdeflate returns 0 instead of a size when the output does not fit, so the buffer exceeds the
  // input by an eighth plus 1024 bytes: 4096 bytes of input get 4096 + 512 + 1024 = 5632.
  std::vector<uint8_t> out(input->data.size() + input->data.size() / 8 + 1024);
  size_t n = 0;
  for (auto _ : state) {
    // A compressor per call, as the other two set up their state per call.
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    n = libdeflate_deflate_compress(c, input->data.data(), input->data.size(), out.data(),
                                    out.size());
    libdeflate_free_compressor(c);
    benchmark::DoNotOptimize(n);
  }
  state.counters["data_bytes"] = static_cast<double>(input->data.size());
  state.counters["packed_bytes"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->data.size()));
}

// libdeflate's compressor followed by its CRC-32 of the input, which ours computes as well.
void RunLibdeflateCrc(benchmark::State& state, const Input* input) {
  std::vector<uint8_t> out(input->data.size() + input->data.size() / 8 + 1024);
  size_t n = 0;
  for (auto _ : state) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    n = libdeflate_deflate_compress(c, input->data.data(), input->data.size(), out.data(),
                                    out.size());
    libdeflate_free_compressor(c);
    benchmark::DoNotOptimize(n);
    // The checksum is a second pass over the uncompressed input inside the timed loop.
    // DoNotOptimize keeps the otherwise unused result from being removed.
    benchmark::DoNotOptimize(libdeflate_crc32(0, input->data.data(), input->data.size()));
  }
  state.counters["data_bytes"] = static_cast<double>(input->data.size());
  state.counters["packed_bytes"] = static_cast<double>(n);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->data.size()));
}

// Sizes are summed over the set before the ratios are taken, so large inputs weigh more than small
// ones. The heap figure is the largest of any single call, not a sum.
void PrintSizes(const char* set, const std::vector<Input>& inputs) {
  double ours = 0, zlib = 0, lib = 0, raw = 0;
  MemoryStream dest;
  std::vector<uint8_t> out;
  // Nothing is timed here, so one compressor serves the whole set.
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  int64_t peak = 0;
  for (const Input& input : inputs) {
    MemoryStream fresh;
    // Reserving before the peak is reset keeps this buffer out of the heap figure.
    fresh.Reserve(static_cast<int64_t>(input.data.size() + input.data.size() / 8 + 1024));
    ResetPeakAllocation();
    // Right after the reset the peak equals the bytes currently held, so subtracting this base
    // leaves what the call added on top of them.
    const int64_t base = PeakAllocation();
    OurDeflate(input.data, fresh);
    peak = std::max(peak, PeakAllocation() - base);
    if (!ZlibInflatesTo(fresh.Data(), static_cast<size_t>(fresh.Size()), input.data)) {
      std::fprintf(stderr, "deflate_bench: our output does not inflate back: %s\n",
                   input.name.c_str());
      std::exit(1);
    }
    ours += static_cast<double>(fresh.Size());
    zlib += static_cast<double>(ZlibDeflate(input.data, out));
    // ZlibDeflate has just sized this buffer to zlib's bound; it is sized again here for
    // libdeflate.
    out.resize(input.data.size() + input.data.size() / 8 + 1024);
    lib += static_cast<double>(libdeflate_deflate_compress(c, input.data.data(), input.data.size(),
                                                           out.data(), out.size()));
    raw += static_cast<double>(input.data.size());
  }
  libdeflate_free_compressor(c);
  std::printf(
      "deflate/%s sizes: input %.0f, ours %.0f, zlib-6 %.0f, libdeflate-6 %.0f; ours/zlib = %.4f, "
      "ours/libdeflate = %.4f; our peak heap per call %lld bytes\n",
      set, raw, ours, zlib, lib, ours / zlib, ours / lib, static_cast<long long>(peak));
}

// The constructor only stores this function; main calls it after loading the corpus, as the inputs
// are not known before.
const BenchRegistrar kDeflateBench([](const Corpus& corpus) {
  PrintSizes("corpus", corpus.files);
  PrintSizes("small", corpus.small);
  for (const auto& [set, inputs] :
       {std::pair{"corpus", &corpus.files}, std::pair{"small", &corpus.small}}) {
    for (const Input& input : *inputs) {
      // The summary takes the text after the last slash as the implementation and the first two
      // parts as the group, so "deflate/small/a@4K/ours" counts for "ours" in "deflate/small".
      const std::string base = std::string("deflate/") + set + "/" + input.name + "/";
      benchmark::RegisterBenchmark((base + "ours").c_str(), RunOurs, &input);
      benchmark::RegisterBenchmark((base + "zlib").c_str(), RunZlib, &input);
      benchmark::RegisterBenchmark((base + "libdeflate").c_str(), RunLibdeflate, &input);
      benchmark::RegisterBenchmark((base + "libdeflate+crc32").c_str(), RunLibdeflateCrc, &input);
    }
  }
});

}  // namespace
}  // namespace binrepack::bench
