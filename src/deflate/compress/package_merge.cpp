#include "deflate/compress/package_merge.h"

#include <cstring>
#include <memory>
#include <utility>

#include "io/error.h"

namespace binrepack {

namespace {

constexpr int32_t kMaxSymbols = 286;
constexpr int32_t kMaxLevels = 15;
// A merge list holds the leaves and at most as many packages.
constexpr int32_t kListSize = 2 * kMaxSymbols;

// Hoare's partition quicksort on the weights, moving each symbol with its weight; its
// handling of equal weights decides which of them get the longer codes.
void SortLeaves(int32_t* weight, int32_t* symbol, int32_t left, int32_t right) {
  while (left < right) {
    const int32_t pivot = weight[(left + right) / 2];
    int32_t i = left - 1;
    int32_t j = right + 1;
    for (;;) {
      do --j;
      while (weight[j] > pivot);
      do ++i;
      while (weight[i] < pivot);
      if (j <= i) break;
      std::swap(weight[i], weight[j]);
      std::swap(symbol[i], symbol[j]);
    }
    if (left < j) SortLeaves(weight, symbol, left, j);
    left = j + 1;
  }
}

// Storage of one call: the sorted leaves, two weight lists, and per level the count of
// leaves among the first k entries of that level's merge list (k = 0 .. its length).
constexpr size_t kStorageInts =
    2 * kMaxSymbols + 2 * kListSize + size_t{kMaxLevels} * (kListSize + 1);

}  // namespace

PackageMergeWorkspace::PackageMergeWorkspace() : storage_(new int32_t[kStorageInts]) {}

// Package-merge: level 0 is the sorted leaves; each further level merges the leaves with
// the packages (sums of consecutive pairs) of the level below, a leaf before a package of
// equal weight. Of the last level the first 2n - 2 entries are taken; the packages among
// them are the first ones of their level, made of the first entries of the level below,
// whose packages are again the first ones, and so on. A leaf's code length is 1 plus the
// number of levels below the last whose taken entries include it; leaves come in sorted
// order in every list, so the first taken leaves of each level are the first leaves.
void GenerateCodeLengths(int32_t max_code_length, const int32_t* weights, int32_t weight_count,
                         int32_t* code_lengths, int32_t start, Logger* /*log*/,
                         PackageMergeWorkspace* workspace) {
  BR_CHECK(max_code_length >= 1 && max_code_length <= 15,
           "GenerateCodeLengths: the maximum code length should be in the range 1..15");
  BR_CHECK(weight_count >= 1 && weight_count <= 286,
           "GenerateCodeLengths: the weight array must have 1..286 elements");
  BR_CHECK(weight_count < (1 << max_code_length),
           "GenerateCodeLengths: the package-merge algorithm should always be feasible");
  int32_t* lengths = code_lengths + start;
  std::memset(lengths, 0, sizeof(int32_t) * static_cast<size_t>(weight_count));

  std::unique_ptr<PackageMergeWorkspace> own;
  if (workspace == nullptr) {
    own = std::make_unique<PackageMergeWorkspace>();
    workspace = own.get();
  }
  int32_t* storage = workspace->storage_.get();
  int32_t* leaf_weight = storage;
  int32_t* leaf_symbol = storage + kMaxSymbols;
  int32_t* merge = storage + 2 * kMaxSymbols;
  int32_t* next = merge + kListSize;
  int32_t* leaf_counts = next + kListSize;

  int32_t n = 0;
  for (int32_t s = 0; s < weight_count; ++s) {
    if (weights[s] == 0) continue;
    leaf_weight[n] = weights[s];
    leaf_symbol[n++] = s;
  }
  if (n == 0) {
    lengths[0] = 1;
    return;
  }
  if (n == 1) {
    lengths[leaf_symbol[0]] = 1;
    return;
  }

  SortLeaves(leaf_weight, leaf_symbol, 0, n - 1);
  // Per level, its counts of leaves. Once a level's list has the weights of the list below
  // it, every further level is that same list again (a level is made from the one below
  // alone), with the same counts: those levels share one counts array.
  const int32_t* level_counts[kMaxLevels];
  int32_t merge_count = n;
  {
    int32_t* counts = leaf_counts;
    for (int32_t k = 0; k <= n; ++k) counts[k] = k;
    std::memcpy(merge, leaf_weight, sizeof(int32_t) * static_cast<size_t>(n));
    level_counts[0] = counts;
  }
  int32_t level = 1;
  for (; level < max_code_length; ++level) {
    int32_t* counts = leaf_counts + static_cast<size_t>(level) * (kListSize + 1);
    level_counts[level] = counts;
    const int32_t package_count = merge_count / 2;
    int32_t li = 0;
    int32_t pi = 0;
    int32_t count = 0;
    counts[0] = 0;
    while (li < n && pi < package_count) {
      const int32_t package = merge[2 * pi] + merge[2 * pi + 1];
      if (leaf_weight[li] <= package) {
        next[count++] = leaf_weight[li++];
      } else {
        next[count++] = package;
        ++pi;
      }
      counts[count] = li;
    }
    for (; li < n; ++li) {
      next[count++] = leaf_weight[li];
      counts[count] = li + 1;
    }
    for (; pi < package_count; ++pi) {
      next[count++] = merge[2 * pi] + merge[2 * pi + 1];
      counts[count] = li;
    }
    const bool settled =
        count == merge_count &&
        std::memcmp(next, merge, sizeof(int32_t) * static_cast<size_t>(count)) == 0;
    int32_t* swap = merge;
    merge = next;
    next = swap;
    merge_count = count;
    if (settled) {
      for (int32_t above = level + 1; above < max_code_length; ++above) {
        level_counts[above] = counts;
      }
      break;
    }
  }

  for (int32_t k = 0; k < n; ++k) lengths[leaf_symbol[k]] = 1;
  // Entries taken of the last level, then of each level below.
  int32_t taken = merge_count < 2 * n - 2 ? merge_count : 2 * n - 2;
  for (level = max_code_length - 1; level > 0; --level) {
    const int32_t* counts = level_counts[level];
    const int32_t packages = taken - counts[taken];
    taken = 2 * packages;
    // The level below: its first `taken` entries hold counts_below[taken] leaves.
    const int32_t taken_leaves = level_counts[level - 1][taken];
    for (int32_t k = 0; k < taken_leaves; ++k) ++lengths[leaf_symbol[k]];
  }
}

}  // namespace binrepack
