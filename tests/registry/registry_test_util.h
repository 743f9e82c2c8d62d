// Helpers shared by the registry suites: file access, forcing a fresh read of the registry
// file, values as bytes, and child processes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform_test.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string RegistryFile(const TempMachineRoot& root) { return root.At("registry/system.reg"); }

// Makes the process forget what it knows of the registry (and closes its key handles), so
// the next call reads the file afresh.
inline bool ForgetRegistry(const TempMachineRoot& root) { return PlatformSetMachineRoot(root.path().c_str()); }

inline std::vector<BYTE> Utf16Bytes(std::u16string_view text, bool terminated = true) {
  std::vector<BYTE> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

inline LONG SetValue(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
  return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

struct StoredValue {
  LONG error = ERROR_SUCCESS;
  DWORD type = 0;
  std::vector<BYTE> data;
};

inline StoredValue QueryValue(HKEY key, const char16_t* name) {
  StoredValue value;
  DWORD size = 0;
  value.error = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (value.error != ERROR_SUCCESS) return value;
  value.data.resize(size);
  value.error = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
  value.data.resize(size);
  return value;
}

inline HKEY CreateKey(HKEY parent, const char16_t* path, DWORD* disposition = nullptr,
                      REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, disposition);
  return error == ERROR_SUCCESS ? key : nullptr;
}

// Runs `body` in a forked child and returns its result (its exit code), or -1 when the
// child died otherwise. The child is killed if it runs longer than `seconds`.
inline int RunInChild(const std::function<int()>& body, unsigned seconds = 30) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(seconds);
    _exit(body());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hcy::test
