#include "platform/posix/heap/local_heap.h"

#include "platform/posix/heap/tracked_heap.h"

namespace hcy {
namespace {

TrackedHeap& LocalHeap() {
  static TrackedHeap* heap = new TrackedHeap();  // never destroyed: blocks outlive exit handlers
  return *heap;
}

}  // namespace

void* LocalBlockAlloc(size_t bytes) {
  void* block = TrackedAlloc(LocalHeap(), bytes, true);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

}  // namespace hcy

// Null when the block was freed (or was null); the block itself, with ERROR_INVALID_HANDLE,
// when it is no block of the local heap.
extern "C" HLOCAL WINAPI LocalFree(HLOCAL block) {
  if (!block) return nullptr;
  if (!hcy::TrackedFree(hcy::LocalHeap(), block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  return nullptr;
}
