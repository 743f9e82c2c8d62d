// The global heap: GMEM_FIXED blocks from malloc, each behind a header that records its
// size and a magic value. The set of live blocks is authoritative, so GlobalFree and
// GlobalSize recognise a pointer that is no live block (never allocated here, or already
// freed) without reading memory that is not theirs; the magic is cleared on free as well,
// so a stale header is never taken for a live one.
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/platform_test.h"
#include "platform/posix/faults/call_faults.h"

namespace {

constexpr uint64_t kLiveMagic = 0x48435947424C4B31ull;  // "HCYGBLK1"

struct alignas(16) BlockHeader {
  size_t size;
  uint64_t magic;
};
static_assert(sizeof(BlockHeader) == 16, "blocks keep malloc's 16-byte alignment");

struct Heap {
  std::mutex lock;
  std::unordered_set<const void*> live;
};

Heap& GetHeap() {
  static Heap* heap = new Heap();  // never destroyed: blocks may be freed during exit
  return *heap;
}

std::atomic<int64_t> g_liveBlocks{0};

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// The header of `block` when it is live, else null.
BlockHeader* LiveHeader(Heap& heap, void* block) {
  if (!block || heap.live.count(block) == 0) return nullptr;
  BlockHeader* header = HeaderOf(block);
  return header->magic == kLiveMagic ? header : nullptr;
}

}  // namespace

extern "C" HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (hcy::CallFails(PLATFORM_CALLS_ALLOCATION, "GlobalAlloc", HCY_CALLER)) return nullptr;
  if (flags & GMEM_MOVEABLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* raw = (flags & GMEM_ZEROINIT) ? calloc(1, sizeof(BlockHeader) + bytes) : malloc(sizeof(BlockHeader) + bytes);
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  header->magic = kLiveMagic;
  void* block = header + 1;
  Heap& heap = GetHeap();
  {
    std::lock_guard<std::mutex> guard(heap.lock);
    heap.live.insert(block);
  }
  ++g_liveBlocks;
  return block;
}

extern "C" HGLOBAL WINAPI GlobalFree(HGLOBAL block) {
  if (!block) return nullptr;
  Heap& heap = GetHeap();
  BlockHeader* header;
  {
    std::lock_guard<std::mutex> guard(heap.lock);
    header = LiveHeader(heap, block);
    if (!header) {
      SetLastError(ERROR_INVALID_HANDLE);
      return block;
    }
    heap.live.erase(block);
    header->magic = 0;
  }
  --g_liveBlocks;
  free(header);
  return nullptr;
}

extern "C" SIZE_T WINAPI GlobalSize(HGLOBAL block) {
  Heap& heap = GetHeap();
  std::lock_guard<std::mutex> guard(heap.lock);
  BlockHeader* header = LiveHeader(heap, block);
  if (!header) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return header->size;
}

extern "C" LONGLONG PlatformTestLiveBlocks(void) { return g_liveBlocks.load(); }
