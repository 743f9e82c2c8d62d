// The shell's special folders and folder creation.
#pragma once

#include "win_types.h"

extern "C" {

#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))

// An item identifier list: an opaque block from the shell's allocator.
typedef struct _ITEMIDLIST ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef LPITEMIDLIST PIDLIST_ABSOLUTE;
typedef LPCITEMIDLIST PCIDLIST_ABSOLUTE;

// The shell's task allocator, a COM object with IMalloc's methods. Callers use the member
// form (allocator->Free(block), allocator->Release()), which is also how C++ calls the
// system's IMalloc on Windows; each member dispatches through the object's table.
typedef struct IMalloc IMalloc, *LPMALLOC;
typedef struct IMallocVtbl {
  HRESULT(WINAPI* QueryInterface)(IMalloc* self, const void* iid, void** object);
  ULONG(WINAPI* AddRef)(IMalloc* self);
  ULONG(WINAPI* Release)(IMalloc* self);
  void*(WINAPI* Alloc)(IMalloc* self, SIZE_T bytes);
  void*(WINAPI* Realloc)(IMalloc* self, void* block, SIZE_T bytes);
  void(WINAPI* Free)(IMalloc* self, void* block);
  SIZE_T(WINAPI* GetSize)(IMalloc* self, void* block);
  int(WINAPI* DidAlloc)(IMalloc* self, void* block);
  void(WINAPI* HeapMinimize)(IMalloc* self);
} IMallocVtbl;
struct IMalloc {
  const IMallocVtbl* lpVtbl;

  HRESULT QueryInterface(const void* iid, void** object) { return lpVtbl->QueryInterface(this, iid, object); }
  ULONG AddRef() { return lpVtbl->AddRef(this); }
  ULONG Release() { return lpVtbl->Release(this); }
  void* Alloc(SIZE_T bytes) { return lpVtbl->Alloc(this, bytes); }
  void* Realloc(void* block, SIZE_T bytes) { return lpVtbl->Realloc(this, block, bytes); }
  void Free(void* block) { lpVtbl->Free(this, block); }
  SIZE_T GetSize(void* block) { return lpVtbl->GetSize(this, block); }
  int DidAlloc(void* block) { return lpVtbl->DidAlloc(this, block); }
  void HeapMinimize() { lpVtbl->HeapMinimize(this); }
};

HRESULT WINAPI SHGetMalloc(LPMALLOC* malloc);
HRESULT WINAPI SHGetSpecialFolderLocation(HWND owner, int folder, PIDLIST_ABSOLUTE* list);
// Writes the item list's path into a buffer of MAX_PATH characters.
BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
// Creates a folder and every missing parent: ERROR_SUCCESS, ERROR_ALREADY_EXISTS (the
// folder was there), or the error that stopped it (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_FILENAME_EXCED_RANGE, ERROR_BAD_PATHNAME ...).
int WINAPI SHCreateDirectoryExW(HWND owner, LPCWSTR path, const SECURITY_ATTRIBUTES* security);

}  // extern "C"
