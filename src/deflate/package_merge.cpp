/*
 * Computes Huffman code lengths under a length limit from lists of leaves and packages, a package
 * being two neighbours of the previous list with their weights added. The leaves of nonzero
 * weights are sorted once, then paired and merged max_code_length - 1 times, and a symbol's length
 * is the number of times its leaf occurs in the cheapest items of the last list. Each call
 * overwrites the workspace, so concurrent calls must not share one.
 */
#include "deflate/package_merge.h"

#include <cstring>
#include <memory>

#include "deflate/node_manager.h"
#include "io/error.h"

namespace binrepack {

// `first` must be tested before the union is read: only a package has `second`, only a leaf has
// `symbol`.
struct PackageNode {
  int32_t weight;
  int32_t code_length;
  PackageNode* first;  // nullptr marks a leaf
  union {
    PackageNode* second;
    int32_t symbol;
  };
};

namespace {

// Hoare's partition quicksort on the weights; its handling of equal weights decides
// which of them get the longer codes.
void SortLeaves(PackageNode** list, int32_t left, int32_t right) {
  while (left < right) {
    const int32_t pivot = list[(left + right) / 2]->weight;
    int32_t i = left - 1;
    int32_t j = right + 1;
    for (;;) {
      // Neither scan checks bounds, because the pivot weight or an item already swapped stops it.
      // Equal weights stop both scans too, so two equal leaves trade places.
      do --j;
      while (list[j]->weight > pivot);
      do ++i;
      while (list[i]->weight < pivot);
      if (j <= i) break;
      PackageNode* swap = list[i];
      list[i] = list[j];
      list[j] = swap;
    }
    if (left < j) SortLeaves(list, left, j);
    left = j + 1;
  }
}

// Adds 1 to the code length of every leaf below `node`, once per path.
void CountLeafDepths(PackageNode* node) {
  while (node->first != nullptr) {
    CountLeafDepths(node->first);
    node = node->second;
  }
  ++node->code_length;
}

constexpr int32_t kMaxSymbols = 286;

}  // namespace

PackageMergeWorkspace::PackageMergeWorkspace()
    : nodes_(sizeof(PackageNode)), lists_(new PackageNode*[5 * kMaxSymbols]) {}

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
  NodeManager& nodes = workspace->nodes_;
  nodes.Reset();
  // Lists of node references: leaves, then the merge and package lists.
  PackageNode** leaves = workspace->lists_.get();
  // For n leaves, merge holds at most 2n - 1 items and packages n - 1, so 286 symbols need at most
  // 1144 of the 1430 slots.
  PackageNode** merge = leaves + weight_count;
  PackageNode** packages = merge + 2 * weight_count;

  int32_t n = 0;
  for (int32_t s = 0; s < weight_count; ++s) {
    if (weights[s] == 0) continue;
    auto* leaf = static_cast<PackageNode*>(nodes.AllocNode());
    leaf->weight = weights[s];
    leaf->code_length = 1;
    leaf->first = nullptr;
    leaf->symbol = s;
    leaves[n++] = leaf;
  }
  if (n == 0) {
    // With all weights 0, symbol 0 still gets a one-bit code.
    lengths[0] = 1;
    return;
  }
  if (n == 1) {
    lengths[leaves[0]->symbol] = 1;
    return;
  }

  SortLeaves(leaves, 0, n - 1);
  std::memcpy(merge, leaves, sizeof(PackageNode*) * static_cast<size_t>(n));
  int32_t merge_count = n;
  for (int32_t pass = 1; pass < max_code_length; ++pass) {
    int32_t package_count = 0;
    // An odd last item, the heaviest, is left out: three items give one package.
    for (int32_t k = 0; 2 * k + 1 < merge_count; ++k) {
      auto* package = static_cast<PackageNode*>(nodes.AllocNode());
      package->first = merge[2 * k];
      package->second = merge[2 * k + 1];
      package->weight = package->first->weight + package->second->weight;
      package->code_length = 0;
      packages[package_count++] = package;
    }
    int32_t li = 0;
    int32_t pi = 0;
    merge_count = 0;
    while (li < n && pi < package_count) {
      if (leaves[li]->weight <= packages[pi]->weight) {
        merge[merge_count++] = leaves[li++];
      } else {
        merge[merge_count++] = packages[pi++];
      }
    }
    if (li < n) {
      std::memcpy(merge + merge_count, leaves + li,
                  sizeof(PackageNode*) * static_cast<size_t>(n - li));
      merge_count += n - li;
    } else if (pi < package_count) {
      std::memcpy(merge + merge_count, packages + pi,
                  sizeof(PackageNode*) * static_cast<size_t>(package_count - pi));
      merge_count += package_count - pi;
    }
  }

  // Weights 1, 1, 2 with limit 2 end in the list 1, 1, 2 and the package 1 + 1. All 2 * 3 - 2 = 4
  // items count, giving lengths 2, 2, 1.
  const int32_t counted = merge_count < 2 * n - 2 ? merge_count : 2 * n - 2;
  for (int32_t k = 0; k < counted; ++k) {
    // A bare leaf needs no step here, since its code_length started at 1.
    if (merge[k]->first != nullptr) CountLeafDepths(merge[k]);
  }
  for (int32_t k = 0; k < n; ++k) lengths[leaves[k]->symbol] = leaves[k]->code_length;
}

}  // namespace binrepack
