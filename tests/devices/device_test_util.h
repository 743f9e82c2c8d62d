// Helpers the device suites share: DOS device queries as lists, and opening devices.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_cxx.h"

namespace hcy::test {

// The strings of a list of terminated strings closed by an empty one.
inline std::vector<std::u16string> SplitMultiString(const WCHAR* text) {
  std::vector<std::u16string> strings;
  while (*text) {
    strings.emplace_back(text);
    text += strings.back().size() + 1;
  }
  return strings;
}

// QueryDosDeviceW's answer as a list; empty with the last error in *error on failure.
inline std::vector<std::u16string> QueryTargets(LPCWSTR name, DWORD* error = nullptr) {
  std::vector<WCHAR> buffer(16384, u'\0');
  SetLastError(0);
  DWORD stored = QueryDosDeviceW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (error) *error = stored ? 0 : GetLastError();
  if (!stored) return {};
  return SplitMultiString(buffer.data());
}

// Points `name` at `target` as given (an NT path or a host path).
inline void DefineRaw(const std::u16string& name, const std::string& target) {
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), hcy::Wide(target).c_str()))
      << hcy::Narrow(name) << " error " << GetLastError();
}

// "\\.\NAME" opened for reading and writing, exclusively, as device ports are.
inline HANDLE OpenDevice(const std::u16string& name, DWORD disposition = OPEN_EXISTING) {
  std::u16string path = u"\\\\.\\" + name;
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace hcy::test
