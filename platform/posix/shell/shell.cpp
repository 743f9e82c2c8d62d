// The shell's task allocator and its special folders.
//
// An item list here is a one-item ITEMIDLIST in a block of the task allocator: the item
// (its 16-bit size, a marker, the folder's Windows path with terminator) and the 16-bit zero
// that ends every list. Callers free it with the allocator, as on Windows.
#include <string.h>

#include <atomic>

#include "platform/platform.h"
#include "platform/posix/heap/tracked_heap.h"

namespace hcy {
namespace {

constexpr HRESULT kNoInterface = HRESULT(0x80004002);
constexpr DWORD kFolderItemMarker = 0x46594348;  // "HCYF"

// {00000000-0000-0000-C000-000000000046} and {00000002-0000-0000-C000-000000000046} as
// they lie in memory.
constexpr BYTE kIidUnknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
constexpr BYTE kIidMalloc[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

// The one allocator of the process. It outlives every reference: its count never drops
// below the process's own, and it is never destroyed (item lists may be freed at exit).
struct TaskAllocator {
  IMalloc com;
  std::atomic<ULONG> references{1};
  TrackedHeap heap;
};

TaskAllocator& Allocator();

// Every IMalloc this layer hands out is the process's one allocator.
TaskAllocator& Of(IMalloc*) { return Allocator(); }

HRESULT WINAPI MallocQueryInterface(IMalloc* self, const void* iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (!iid) return E_INVALIDARG;
  if (memcmp(iid, kIidUnknown, 16) != 0 && memcmp(iid, kIidMalloc, 16) != 0) return kNoInterface;
  self->lpVtbl->AddRef(self);
  *object = self;
  return S_OK;
}

ULONG WINAPI MallocAddRef(IMalloc* self) { return ++Of(self).references; }

ULONG WINAPI MallocRelease(IMalloc* self) {
  ULONG count = Of(self).references.load();
  while (count > 1 && !Of(self).references.compare_exchange_weak(count, count - 1)) {
  }
  return count > 1 ? count - 1 : 1;
}

void* WINAPI MallocAlloc(IMalloc* self, SIZE_T bytes) { return TrackedAlloc(Of(self).heap, bytes, false); }

void* WINAPI MallocRealloc(IMalloc* self, void* block, SIZE_T bytes) {
  if (!block) return TrackedAlloc(Of(self).heap, bytes, false);
  if (bytes == 0) {
    TrackedFree(Of(self).heap, block);
    return nullptr;
  }
  return TrackedRealloc(Of(self).heap, block, bytes);
}

// Blocks of other allocators are left alone.
void WINAPI MallocFree(IMalloc* self, void* block) {
  if (block) TrackedFree(Of(self).heap, block);
}

SIZE_T WINAPI MallocGetSize(IMalloc* self, void* block) {
  size_t bytes;
  if (!block || !TrackedSize(Of(self).heap, block, &bytes)) return SIZE_T(-1);
  return bytes;
}

int WINAPI MallocDidAlloc(IMalloc* self, void* block) {
  if (!block) return -1;
  return TrackedOwns(Of(self).heap, block) ? 1 : 0;
}

// The heap returns freed memory to the system by itself.
void WINAPI MallocHeapMinimize(IMalloc*) {}

const IMallocVtbl kMallocVtbl = {MallocQueryInterface, MallocAddRef,  MallocRelease,
                                 MallocAlloc,          MallocRealloc, MallocFree,
                                 MallocGetSize,        MallocDidAlloc, MallocHeapMinimize};

TaskAllocator& Allocator() {
  static TaskAllocator* allocator = [] {
    auto* created = new TaskAllocator();
    created->com.lpVtbl = &kMallocVtbl;
    return created;
  }();
  return *allocator;
}

const char16_t* FolderPath(int folder) {
  switch (folder) {
    case CSIDL_COMMON_APPDATA:
      return u"C:\\ProgramData";
    case CSIDL_WINDOWS:
      return u"C:\\Windows";
    case CSIDL_SYSTEM:
      return u"C:\\Windows\\System32";
    case CSIDL_PROGRAM_FILES:
      return u"C:\\Program Files";
    default:
      return nullptr;
  }
}

// Item layout: WORD size, DWORD marker, path characters and terminator; then WORD 0.
constexpr size_t kItemHeader = sizeof(WORD) + sizeof(DWORD);

}  // namespace
}  // namespace hcy

extern "C" HRESULT WINAPI SHGetMalloc(LPMALLOC* malloc) {
  if (!malloc) return E_INVALIDARG;
  IMalloc* allocator = &hcy::Allocator().com;
  allocator->lpVtbl->AddRef(allocator);
  *malloc = allocator;
  return S_OK;
}

extern "C" HRESULT WINAPI SHGetSpecialFolderLocation(HWND, int folder, PIDLIST_ABSOLUTE* list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  const char16_t* path = hcy::FolderPath(folder);
  if (!path) return E_INVALIDARG;
  size_t chars = 0;
  while (path[chars]) ++chars;
  size_t itemBytes = hcy::kItemHeader + (chars + 1) * sizeof(WCHAR);
  IMalloc* allocator = &hcy::Allocator().com;
  BYTE* block = static_cast<BYTE*>(allocator->lpVtbl->Alloc(allocator, itemBytes + sizeof(WORD)));
  if (!block) return E_OUTOFMEMORY;
  WORD itemSize = WORD(itemBytes);
  WORD end = 0;
  memcpy(block, &itemSize, sizeof itemSize);
  memcpy(block + sizeof(WORD), &hcy::kFolderItemMarker, sizeof(DWORD));
  memcpy(block + hcy::kItemHeader, path, (chars + 1) * sizeof(WCHAR));
  memcpy(block + itemBytes, &end, sizeof end);
  *list = reinterpret_cast<PIDLIST_ABSOLUTE>(block);
  return S_OK;
}

// FALSE for a null list, for the empty list (the desktop, which has no file-system path)
// and for items this layer did not make; the path buffer then holds an empty string.
extern "C" BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (!path) return FALSE;
  path[0] = 0;
  if (!list) return FALSE;
  const BYTE* item = reinterpret_cast<const BYTE*>(list);
  WORD itemSize;
  DWORD marker;
  memcpy(&itemSize, item, sizeof itemSize);
  if (itemSize < hcy::kItemHeader + sizeof(WCHAR)) return FALSE;
  memcpy(&marker, item + sizeof(WORD), sizeof marker);
  if (marker != hcy::kFolderItemMarker) return FALSE;
  size_t chars = (itemSize - hcy::kItemHeader) / sizeof(WCHAR) - 1;
  if (chars >= MAX_PATH) return FALSE;
  memcpy(path, item + hcy::kItemHeader, chars * sizeof(WCHAR));
  path[chars] = 0;
  return TRUE;
}
