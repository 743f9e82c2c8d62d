// Views of sections: MapViewOfFile and UnmapViewOfFile. A view is a shared mapping of the
// section's file (a private one for FILE_MAP_COPY), so the views of one section in every
// process see the same memory; the mapping keeps that memory alive after the file lost its
// name and its last handle closed.
#include <errno.h>
#include <stdint.h>
#include <sys/mman.h>

#include <map>
#include <mutex>

#include "platform/posix/memory/section_object.h"

namespace hcy {
namespace {

// Views start at multiples of this many bytes of their section.
constexpr uint64_t kAllocationGranularity = 65536;

// The process's views, by base address: the bytes each one maps.
struct ViewList {
  std::mutex lock;
  std::map<uintptr_t, size_t> byBase;
};

ViewList& Views() {
  static ViewList* list = new ViewList();  // never destroyed: views may be unmapped during exit
  return *list;
}

// The host protection and sharing of a view for `desired`, and the handle right it needs;
// false when the request asks for no view the layer makes (executable views among them).
bool ViewKind(DWORD desired, int* protection, int* sharing, DWORD* needed) {
  if (desired & ~DWORD(SECTION_ALL_ACCESS)) return false;
  if (desired & FILE_MAP_WRITE) {
    *protection = PROT_READ | PROT_WRITE;
    *sharing = MAP_SHARED;
    *needed = SECTION_MAP_WRITE;
  } else if (desired & FILE_MAP_READ) {
    *protection = PROT_READ;
    *sharing = MAP_SHARED;
    *needed = SECTION_MAP_READ;
  } else if (desired & FILE_MAP_COPY) {
    *protection = PROT_READ | PROT_WRITE;
    *sharing = MAP_PRIVATE;
    *needed = SECTION_MAP_READ;
  } else {
    return false;
  }
  return true;
}

}  // namespace
}  // namespace hcy

extern "C" LPVOID WINAPI MapViewOfFile(HANDLE section, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                                       SIZE_T bytes) {
  auto object = hcy::HandleGetAs<hcy::SectionObject>(section, hcy::HandleKind::Section);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  int protection = 0, sharing = 0;
  DWORD needed = 0;
  if (!hcy::ViewKind(desiredAccess, &protection, &sharing, &needed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t offset = (uint64_t(offsetHigh) << 32) | offsetLow;
  if (offset % hcy::kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const hcy::SectionFileHold& file = object->file;
  bool writes = (protection & PROT_WRITE) != 0 && sharing == MAP_SHARED;
  bool allowed = (object->access & needed) == needed && !(writes && file.protection != PAGE_READWRITE);
  uint64_t length = bytes != 0 ? uint64_t(bytes) : (offset < file.size ? file.size - offset : 0);
  if (!allowed || file.fd < 0 || length == 0 || offset >= file.size || length > file.size - offset ||
      length > SIZE_MAX) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* view = mmap(nullptr, size_t(length), protection, sharing, file.fd, off_t(hcy::kSectionDataOffset + offset));
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  hcy::ViewList& list = hcy::Views();
  std::lock_guard<std::mutex> guard(list.lock);
  list.byBase[reinterpret_cast<uintptr_t>(view)] = size_t(length);
  return view;
}

extern "C" BOOL WINAPI UnmapViewOfFile(LPCVOID base) {
  size_t length = 0;
  {
    hcy::ViewList& list = hcy::Views();
    std::lock_guard<std::mutex> guard(list.lock);
    auto view = list.byBase.find(reinterpret_cast<uintptr_t>(base));
    if (view == list.byBase.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = view->second;
    list.byBase.erase(view);
  }
  munmap(const_cast<void*>(base), length);
  return TRUE;
}
