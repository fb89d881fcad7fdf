// A small allocator of fixed-size nodes carved out of 8192-byte pages, released all at once.
#pragma once

#include <cstdint>

namespace binrepack {

class NodeManager {
 public:
  static constexpr uint32_t kPageSize = 8192;
  // A free node and a page both begin with one link (a pointer).
  static constexpr uint32_t kLinkSize = sizeof(void*);

  explicit NodeManager(uint32_t node_size);
  NodeManager(const NodeManager&) = delete;
  NodeManager& operator=(const NodeManager&) = delete;
  ~NodeManager();

  // Takes a node from the free list, adding a page when the list is empty. Not cleared.
  void* AllocNode() {
    if (free_list_ == nullptr) return AddPage();
    void* node = free_list_;
    free_list_ = *static_cast<void**>(node);
    return node;
  }
  void* AllocNodeClear();
  // Ignores nullptr; otherwise puts the node back on the free list.
  void FreeNode(void* node);
  // Takes every node back at once; the pages are kept for reuse.
  void Reset();

  uint32_t NodeSize() const { return node_size_; }
  uint32_t NodesPerPage() const { return nodes_per_page_; }
  uint32_t PageSize() const { return page_size_; }

 private:
  void* AddPage();
  void ThreadPage(void* page);

  void* free_list_ = nullptr;
  uint32_t node_size_;
  uint32_t nodes_per_page_;
  void* page_head_ = nullptr;
  uint32_t page_size_;
};

}  // namespace binrepack
