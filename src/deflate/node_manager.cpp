/*
 * Gets pages from malloc and chains them through their first link; the rest of a page is cut into
 * equal nodes, chained through their own first link while free. AllocNode pops that free list,
 * FreeNode pushes onto it, and AddPage refills it when it is empty. Reset rebuilds it from the
 * page chain, so nodes handed out earlier must no longer be used.
 */
#include "deflate/node_manager.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace binrepack {

NodeManager::NodeManager(uint32_t node_size) {
  // Rounded up to whole links, so that every node can hold the free-list link and
  // stays aligned for it.
  if (node_size <= kLinkSize) {
    node_size_ = kLinkSize;
  } else {
    const uint64_t rounded = (uint64_t{node_size} + kLinkSize - 1) / kLinkSize * kLinkSize;
    // Keeps node_size_ + kLinkSize, the size of a one-node page, within 32 bits.
    if (rounded > UINT32_MAX - kLinkSize) throw std::bad_array_new_length();
    node_size_ = static_cast<uint32_t>(rounded);
  }
  nodes_per_page_ = (kPageSize - kLinkSize) / node_size_;
  // With 8-byte links, 5000-byte nodes give 8184 / 5000 = 1, so the page takes 5008 bytes.
  if (nodes_per_page_ <= 1) {
    nodes_per_page_ = 1;
    page_size_ = node_size_ + kLinkSize;
  } else {
    page_size_ = kPageSize;
  }
}

NodeManager::~NodeManager() {
  while (page_head_ != nullptr) {
    void* next = *static_cast<void**>(page_head_);
    std::free(page_head_);
    page_head_ = next;
  }
}

void* NodeManager::AllocNodeClear() {
  void* node = AllocNode();
  std::memset(node, 0, node_size_);
  return node;
}

void NodeManager::FreeNode(void* node) {
  if (node == nullptr) return;
  *static_cast<void**>(node) = free_list_;
  free_list_ = node;
}

void NodeManager::ThreadPage(void* page) {
  uint8_t* slot = static_cast<uint8_t*>(page) + kLinkSize;
  for (uint32_t i = 0; i < nodes_per_page_; ++i, slot += node_size_) {
    *reinterpret_cast<void**>(slot) = free_list_;
    free_list_ = slot;
  }
}

void NodeManager::Reset() {
  // Otherwise the first slot threaded could link to an old free node and close a cycle.
  free_list_ = nullptr;
  for (void* page = page_head_; page != nullptr; page = *static_cast<void**>(page))
    ThreadPage(page);
}

void* NodeManager::AddPage() {
  void* page = std::malloc(page_size_);
  if (page == nullptr) throw std::bad_alloc();
  *static_cast<void**>(page) = page_head_;
  page_head_ = page;
  ThreadPage(page);
  void* node = free_list_;
  free_list_ = *static_cast<void**>(node);
  return node;
}

}  // namespace binrepack
