// The import address table of a module loaded in this process, read from its PE headers
// in memory: each import descriptor (one per library the module imports from) has a
// FirstThunk array, the slots the module's code calls through, and usually an
// OriginalFirstThunk array naming the function of each slot. Windows builds only.
#pragma once

#include "platform/platform.h"

#if defined(_WIN32)

// Called once for each slot imported by name, in descriptor order: `name` is the imported
// function's name, or nullptr for every slot of a descriptor without a names array (the
// slot's bound address is then all there is to tell it by). A result other than
// ERROR_SUCCESS stops the walk.
typedef DWORD (*ImportSlotVisitor)(void* context, LPCSTR name, ULONG_PTR* slot);

// Visits the slots of `module`'s import table; slots imported by ordinal are skipped.
// ERROR_BAD_EXE_FORMAT when the module has no DOS or NT header in memory, otherwise the
// first visitor result other than ERROR_SUCCESS, or ERROR_SUCCESS (also for a module that
// imports nothing).
DWORD VisitImportSlots(HMODULE module, ImportSlotVisitor visit, void* context);

// Stores `value` in `slot`, making its page writable for the store and giving it back its
// protection after. ERROR_SUCCESS, or VirtualProtect's error with the slot unchanged.
DWORD ReplaceImportSlot(ULONG_PTR* slot, ULONG_PTR value);

#endif
