// The monitor's import table, walked with the system's image records: each slot imported
// by the name GetSystemDirectoryW, from whichever library, is given the host's version.
#include <string.h>

#include "platform/win32/import_slots.h"
#include "spooler/monitor_imports.h"
#include "spooler/spooler.h"

namespace hcy::spooler {
namespace {

// GetSystemDirectoryW's type and protocol over the host's system folder.
UINT WINAPI HostSystemDirectory(LPWSTR buffer, UINT chars) { return SpoolerSystemFolder(buffer, chars); }

constexpr char kRedirected[] = "GetSystemDirectoryW";

// Without the names' table the slots cannot be told apart; the linkers used leave it.
DWORD RedirectSlot(void*, LPCSTR name, ULONG_PTR* slot) {
  if (name == nullptr || strcmp(name, kRedirected) != 0) return ERROR_SUCCESS;
  return ReplaceImportSlot(slot, reinterpret_cast<ULONG_PTR>(&HostSystemDirectory));
}

}  // namespace

BOOL RedirectSystemFolder(HMODULE monitor) {
  DWORD error = VisitImportSlots(monitor, &RedirectSlot, nullptr);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace hcy::spooler
