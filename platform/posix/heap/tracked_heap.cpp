#include "platform/posix/heap/tracked_heap.h"

#include <stdlib.h>
#include <string.h>

namespace hcy {

void* TrackedAlloc(TrackedHeap& heap, size_t bytes, bool zeroFill) {
  // malloc(0) may give null; every block here is a real one.
  void* block = zeroFill ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
  if (!block) return nullptr;
  std::lock_guard<std::mutex> guard(heap.lock);
  heap.blocks[block] = bytes;
  return block;
}

bool TrackedFree(TrackedHeap& heap, void* block) {
  {
    std::lock_guard<std::mutex> guard(heap.lock);
    if (heap.blocks.erase(block) == 0) return false;
  }
  free(block);
  return true;
}

void* TrackedRealloc(TrackedHeap& heap, void* block, size_t bytes) {
  std::lock_guard<std::mutex> guard(heap.lock);
  auto it = heap.blocks.find(block);
  if (it == heap.blocks.end()) return nullptr;
  void* moved = realloc(block, bytes ? bytes : 1);
  if (!moved) return nullptr;
  heap.blocks.erase(it);
  heap.blocks[moved] = bytes;
  return moved;
}

bool TrackedOwns(TrackedHeap& heap, const void* block) {
  std::lock_guard<std::mutex> guard(heap.lock);
  return heap.blocks.count(const_cast<void*>(block)) != 0;
}

bool TrackedSize(TrackedHeap& heap, const void* block, size_t* bytes) {
  std::lock_guard<std::mutex> guard(heap.lock);
  auto it = heap.blocks.find(const_cast<void*>(block));
  if (it == heap.blocks.end()) return false;
  *bytes = it->second;
  return true;
}

}  // namespace hcy
