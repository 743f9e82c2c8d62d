// GetSystemDirectoryW: the system folder of the machine root's C: drive.
#include <string.h>

#include "platform/platform.h"

namespace {
constexpr WCHAR kSystemDirectory[] = u"C:\\Windows\\System32";
constexpr UINT kLength = sizeof kSystemDirectory / sizeof(WCHAR) - 1;
}  // namespace

extern "C" UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  if (!buffer || size <= kLength) return kLength + 1;
  memcpy(buffer, kSystemDirectory, sizeof kSystemDirectory);
  return kLength;
}
