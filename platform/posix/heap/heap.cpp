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

std::atomic<uint64_t> g_allocationCalls{0};
// Call number (as counted by g_allocationCalls) of the first failing allocation; 0 = none.
std::atomic<uint64_t> g_failAt{0};
std::atomic<bool> g_failEveryLater{false};
std::atomic<int64_t> g_liveBlocks{0};

bool InjectedFailure(uint64_t call) {
  uint64_t failAt = g_failAt.load();
  if (failAt == 0) return false;
  return call == failAt || (call > failAt && g_failEveryLater.load());
}

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// The header of `block` when it is live, else null.
BlockHeader* LiveHeader(Heap& heap, void* block) {
  if (!block || heap.live.count(block) == 0) return nullptr;
  BlockHeader* header = HeaderOf(block);
  return header->magic == kLiveMagic ? header : nullptr;
}

}  // namespace

extern "C" HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  uint64_t call = ++g_allocationCalls;
  if (flags & GMEM_MOVEABLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (InjectedFailure(call) || bytes > SIZE_MAX - sizeof(BlockHeader)) {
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

extern "C" void PlatformTestFailAllocation(ULONGLONG n, BOOL andEveryLater) {
  if (n == 0) {
    g_failAt = 0;
    return;
  }
  g_failEveryLater = andEveryLater != FALSE;
  g_failAt = g_allocationCalls.load() + n;
}

extern "C" ULONGLONG PlatformTestAllocationCount(void) { return g_allocationCalls.load(); }

extern "C" LONGLONG PlatformTestLiveBlocks(void) { return g_liveBlocks.load(); }
