// Helpers the device suites share: DOS device queries as lists, and opening devices.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/wide_text.h"
#if !defined(_WIN32)
#include "platform/platform_cxx.h"
#endif

namespace hcy::test {

// The strings of a list of terminated strings closed by an empty one.
inline std::vector<WideString> SplitMultiString(const WCHAR* text) {
  std::vector<WideString> strings;
  while (*text) {
    strings.emplace_back(text);
    text += strings.back().size() + 1;
  }
  return strings;
}

// QueryDosDeviceW's answer as a list; empty with the last error in *error on failure.
inline std::vector<WideString> QueryTargets(LPCWSTR name, DWORD* error = nullptr) {
  std::vector<WCHAR> buffer(65536, HCY_TEXT('\0'));
  SetLastError(0);
  DWORD stored = QueryDosDeviceW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (error) *error = stored ? 0 : GetLastError();
  if (!stored) return {};
  return SplitMultiString(buffer.data());
}

// Points `name` at `target` as given (an NT path or a host path).
inline void DefineRaw(const WideString& name, const std::string& target) {
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), Wide(target).c_str()))
      << Narrow(name) << " error " << GetLastError();
}

// "\\.\NAME" opened for reading and writing, exclusively, as device ports are.
inline HANDLE OpenDevice(const WideString& name, DWORD disposition = OPEN_EXISTING) {
  WideString path = HCY_TEXT("\\\\.\\") + name;
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace hcy::test
