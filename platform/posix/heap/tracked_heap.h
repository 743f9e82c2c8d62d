// A heap that knows its own blocks, so a free or size query of a pointer it never handed
// out is refused instead of corrupting memory. Each of the layer's Win32 heaps (the local
// heap, the shell's task allocator) is one TrackedHeap.
#pragma once

#include <stddef.h>

#include <mutex>
#include <unordered_map>

namespace hcy {

struct TrackedHeap {
  std::mutex lock;
  std::unordered_map<void*, size_t> blocks;  // block -> requested size
};

// A new block of `bytes` (0 allowed: a distinct, freeable block), zero-filled when asked;
// null when memory is exhausted.
void* TrackedAlloc(TrackedHeap& heap, size_t bytes, bool zeroFill);
// False when `block` is not a live block of this heap.
bool TrackedFree(TrackedHeap& heap, void* block);
// Resizes a live block, keeping its contents up to the smaller size. Null (and the block
// untouched) when out of memory or when `block` is not a live block of this heap.
void* TrackedRealloc(TrackedHeap& heap, void* block, size_t bytes);
bool TrackedOwns(TrackedHeap& heap, const void* block);
// The requested size of a live block; false when it is none.
bool TrackedSize(TrackedHeap& heap, const void* block, size_t* bytes);

}  // namespace hcy
