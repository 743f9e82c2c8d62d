#include "platform/posix/process/environment.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/text/utf.h"

namespace hcy {

std::vector<std::string> EnvironmentFromBlock(const void* block, bool wide) {
  std::vector<std::string> strings;
  if (wide) {
    for (const WCHAR* at = static_cast<const WCHAR*>(block); *at;) {
      std::u16string_view entry(at);
      strings.push_back(Utf8FromWide(entry));
      at += entry.size() + 1;
    }
  } else {
    for (const char* at = static_cast<const char*>(block); *at; at += strlen(at) + 1) {
      strings.emplace_back(at);
    }
  }
  return strings;
}

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> strings;
  for (char** entry = environ; entry && *entry; ++entry) strings.emplace_back(*entry);
  return strings;
}

}  // namespace hcy

// The block comes from the C heap (on Windows it is the process heap), not from the global
// heap, so it never counts against GlobalAlloc's test hooks. An empty environment is a
// block of two terminators.
extern "C" LPWCH WINAPI GetEnvironmentStringsW(void) {
  std::u16string block;
  for (const std::string& entry : hcy::ProcessEnvironment()) {
    block += hcy::WideFromUtf8(entry);
    block.push_back(u'\0');
  }
  if (block.empty()) block.push_back(u'\0');
  block.push_back(u'\0');
  WCHAR* copy = static_cast<WCHAR*>(malloc(block.size() * sizeof(WCHAR)));
  if (!copy) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  memcpy(copy, block.data(), block.size() * sizeof(WCHAR));
  return copy;
}

extern "C" BOOL WINAPI FreeEnvironmentStringsW(LPWCH block) {
  free(block);
  return TRUE;
}

extern "C" DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name || (!buffer && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* value = getenv(hcy::Utf8FromWide(std::u16string_view(name)).c_str());
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string wide = hcy::WideFromUtf8(value);
  if (wide.size() >= size) return static_cast<DWORD>(wide.size() + 1);
  memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(wide.size());
}
