// Helpers shared by the registry suites: values as bytes, and short forms of the calls.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_registry_key.h"

namespace hcy::test {

inline std::vector<BYTE> Utf16Bytes(WideView text, bool terminated = true) {
  std::vector<BYTE> bytes;
  for (WCHAR unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

inline LONG SetValue(HKEY key, const WCHAR* name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

struct StoredValue {
  LONG error = ERROR_SUCCESS;
  DWORD type = 0;
  std::vector<BYTE> data;
};

inline StoredValue QueryValue(HKEY key, const WCHAR* name) {
  StoredValue value;
  DWORD size = 0;
  value.error = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (value.error != ERROR_SUCCESS) return value;
  value.data.resize(size);
  value.error = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
  value.data.resize(size);
  return value;
}

inline HKEY CreateKey(HKEY parent, const WCHAR* path, DWORD* disposition = nullptr,
                      REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, disposition);
  return error == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace hcy::test
