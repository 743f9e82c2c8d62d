// Helpers of the section tests: calls that report their last error as a value, and the
// fixture that gives every test fresh named objects.
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/temp_folder.h"

namespace hcy::test {

// Local names: a process outside session 0 may make them on Windows without privileges; in
// the Linux layer they are the machine's names.
#define SECTION_NAME HCY_TEXT("Local\\HalcyraSectionTest")

struct MadeSection {
  HANDLE handle;
  DWORD error;
};

inline MadeSection CreateSection(const WCHAR* name, DWORD size, DWORD protection = PAGE_READWRITE) {
  SetLastError(0xDEAD);
  HANDLE handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protection, 0, size, name);
  return {handle, GetLastError()};
}

inline MadeSection OpenSection(const WCHAR* name, DWORD access = FILE_MAP_ALL_ACCESS) {
  SetLastError(0xDEAD);
  HANDLE handle = OpenFileMappingW(access, FALSE, name);
  return {handle, GetLastError()};
}

// A view's address and the last error of the call that made it.
struct MadeView {
  LONGLONG* base;
  DWORD error;
};

inline MadeView MapView(HANDLE section, DWORD access, DWORD offset = 0, SIZE_T bytes = 0) {
  SetLastError(0xDEAD);
  LPVOID base = MapViewOfFile(section, access, 0, offset, bytes);
  return {static_cast<LONGLONG*>(base), GetLastError()};
}

// Every test gets fresh named objects: in the Linux layer a machine root of its own.
class SectionTest : public ::testing::Test {
 protected:
  TempFolder folder_;
};

}  // namespace hcy::test
