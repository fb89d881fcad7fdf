// The codec benchmarks' inputs and their shared frame.
//
// The corpus folder (made by bench/make_corpus.sh) comes from the first command-line argument
// that is not a --benchmark flag, else from env BINREPACK_CORPUS, else build/corpus.
// Benchmarks are named "<operation>/<set>/<input>/<implementation>" with set "corpus" or
// "small" and implementation "ours", "zlib" or "libdeflate"; after the run, the program
// prints for each operation and set the total MB/s of each implementation and our time as a
// ratio to zlib's. Each benchmark sets the counter "data_bytes" to the size of the
// uncompressed data it handles in one iteration, which the totals' MB/s are based on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace binrepack::bench {

struct Input {
  std::string name;
  std::vector<uint8_t> data;
};

struct Corpus {
  std::string folder;
  std::vector<Input> files;  // every file of the corpus folder, by name
  std::vector<Input> small;  // slices of 4 KiB to 200 KiB, like the archive's entries
};

// Loads the corpus; exits with a message when the folder is missing or empty.
const Corpus& LoadCorpus(int argc, char** argv);

// A function that registers benchmarks for the loaded corpus; called by main.
using BenchSetup = std::function<void(const Corpus& corpus)>;
struct BenchRegistrar {
  explicit BenchRegistrar(BenchSetup setup);
};

// Bytes allocated with operator new since the last ResetPeakAllocation, at their peak.
int64_t PeakAllocation();
void ResetPeakAllocation();

}  // namespace binrepack::bench
