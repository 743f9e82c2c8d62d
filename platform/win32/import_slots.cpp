// The walk over a loaded module's import descriptors and the write of one slot.
#include "platform/win32/import_slots.h"

DWORD VisitImportSlots(HMODULE module, ImportSlotVisitor visit, void* context) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return ERROR_BAD_EXE_FORMAT;
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return ERROR_BAD_EXE_FORMAT;
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return ERROR_SUCCESS;
  for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    if (descriptor->OriginalFirstThunk == 0) {
      for (; slots->u1.Function != 0; ++slots) {
        DWORD result = visit(context, nullptr, reinterpret_cast<ULONG_PTR*>(&slots->u1.Function));
        if (result != ERROR_SUCCESS) return result;
      }
      continue;
    }
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      DWORD result =
          visit(context, reinterpret_cast<LPCSTR>(byName->Name), reinterpret_cast<ULONG_PTR*>(&slots->u1.Function));
      if (result != ERROR_SUCCESS) return result;
    }
  }
  return ERROR_SUCCESS;
}

DWORD ReplaceImportSlot(ULONG_PTR* slot, ULONG_PTR value) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return GetLastError();
  *slot = value;
  DWORD ignored = 0;
  VirtualProtect(slot, sizeof *slot, protection, &ignored);
  return ERROR_SUCCESS;
}
