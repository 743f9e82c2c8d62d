// The monitor's import table, walked with the system's image records: each slot imported
// by the name GetSystemDirectoryW, from whichever library, is given the host's version.
#include <string.h>

#include "spooler/monitor_imports.h"
#include "spooler/spooler.h"

namespace hcy::spooler {
namespace {

// GetSystemDirectoryW's type and protocol over the host's system folder.
UINT WINAPI HostSystemDirectory(LPWSTR buffer, UINT chars) { return SpoolerSystemFolder(buffer, chars); }

constexpr char kRedirected[] = "GetSystemDirectoryW";

BOOL Replace(ULONG_PTR* slot) {
  DWORD previous = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) return FALSE;
  *slot = reinterpret_cast<ULONG_PTR>(&HostSystemDirectory);
  DWORD ignored = 0;
  VirtualProtect(slot, sizeof *slot, previous, &ignored);
  return TRUE;
}

}  // namespace

BOOL RedirectSystemFolder(HMODULE monitor) {
  auto* base = reinterpret_cast<BYTE*>(monitor);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return FALSE;
  }
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return TRUE;
  for (auto* library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    // Without the names' table the slots cannot be told apart; the linkers used leave it.
    if (library->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* entry = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(entry->Name), kRedirected) != 0) continue;
      if (!Replace(reinterpret_cast<ULONG_PTR*>(&slots->u1.Function))) return FALSE;
    }
  }
  return TRUE;
}

}  // namespace hcy::spooler
