// Length-limited Huffman code lengths by package-merge.
#pragma once

#include <cstdint>
#include <memory>

namespace binrepack {

class Logger;

// Lists of GenerateCodeLengths, kept between calls so that a compression run allocates
// them once.
class PackageMergeWorkspace {
 public:
  PackageMergeWorkspace();

 private:
  friend void GenerateCodeLengths(int32_t, const int32_t*, int32_t, int32_t*, int32_t, Logger*,
                                  PackageMergeWorkspace*);
  std::unique_ptr<int32_t[]> storage_;
};

// Writes into code_lengths[start .. start + weight_count - 1] the code length of each
// symbol (0 for weight 0), none above max_code_length. `log` is accepted and not used.
// `workspace` may be nullptr: the call then allocates its own.
void GenerateCodeLengths(int32_t max_code_length, const int32_t* weights, int32_t weight_count,
                         int32_t* code_lengths, int32_t start, Logger* log,
                         PackageMergeWorkspace* workspace = nullptr);

}  // namespace binrepack
