// Length-limited Huffman code lengths by package-merge.
#pragma once

#include <cstdint>

namespace binrepack {

class Logger;

// Writes into code_lengths[start .. start + weight_count - 1] the code length of each
// symbol (0 for weight 0), none above max_code_length. `log` is accepted and not used.
void GenerateCodeLengths(int32_t max_code_length, const int32_t* weights, int32_t weight_count,
                         int32_t* code_lengths, int32_t start, Logger* log);

}  // namespace binrepack
