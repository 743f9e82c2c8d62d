// QueryDosDeviceW and DefineDosDeviceW over the store of dos_device_store.h; drive
// letters are the folder links of <root>/dosdevices and are answered, not defined, here.
#include <string.h>

#include <string>
#include <vector>

#include "platform/posix/devices/dos_device_store.h"
#include "platform/posix/text/ignore_case.h"

namespace hcy {
namespace {

constexpr DWORD kKnownFlags =
    DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_NO_BROADCAST_SYSTEM;
constexpr char16_t kDosPrefix[] = u"\\??\\";

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The NT device of drive "X:": the floppies for A: and B:, numbered volumes from C: on.
std::u16string DriveDevice(char16_t letter) {
  char16_t lower = FoldedUnit(letter);
  if (lower < u'c') return u"\\Device\\Floppy" + std::u16string(1, static_cast<char16_t>(u'0' + (lower - u'a')));
  std::string number = std::to_string(lower - u'c' + 1);
  return u"\\Device\\HarddiskVolume" + std::u16string(number.begin(), number.end());
}

// Every name: the defined drives, then the stored names.
DWORD AllNames(std::vector<std::u16string>* names) {
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    std::u16string drive{letter, u':'};
    if (IsDefinedDrive(drive)) names->push_back(drive);
  }
  return ListDosDeviceNames(names);
}

bool Matches(const std::u16string& stored, const std::u16string& wanted, bool exact) {
  if (exact) return EqualIgnoringCase(stored.data(), stored.size(), wanted.data(), wanted.size());
  return wanted.size() <= stored.size() &&
         EqualIgnoringCase(stored.data(), wanted.size(), wanted.data(), wanted.size());
}

bool HasLineBreak(std::u16string_view text) {
  return text.find(u'\n') != std::u16string_view::npos || text.find(u'\r') != std::u16string_view::npos;
}

}  // namespace
}  // namespace hcy

extern "C" DWORD WINAPI QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD maxChars) {
  std::vector<std::u16string> strings;
  DWORD error;
  if (!deviceName) {
    error = hcy::AllNames(&strings);
  } else if (hcy::IsDefinedDrive(deviceName)) {
    strings.push_back(hcy::DriveDevice(deviceName[0]));
    error = ERROR_SUCCESS;
  } else {
    error = hcy::ReadDosDeviceTargets(deviceName, &strings);
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  size_t needed = 1;  // the closing empty string
  for (const std::u16string& text : strings) needed += text.size() + 1;
  if (needed > maxChars || !targetPath) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  WCHAR* at = targetPath;
  for (const std::u16string& text : strings) {
    memcpy(at, text.data(), text.size() * sizeof(WCHAR));
    at += text.size();
    *at++ = u'\0';
  }
  *at = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(needed);
}

extern "C" BOOL WINAPI DefineDosDeviceW(DWORD flags, LPCWSTR deviceName, LPCWSTR targetPath) {
  using hcy::Fail;
  if ((flags & ~hcy::kKnownFlags) || !deviceName || !*deviceName) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view name(deviceName);
  // Drives are the machine root's folder links; they are set up with the root.
  if (name.size() == 2 && name[1] == u':') return Fail(ERROR_NOT_SUPPORTED);
  if (!hcy::IsStorableDosDeviceName(name)) return Fail(ERROR_INVALID_NAME);

  bool removing = (flags & DDD_REMOVE_DEFINITION) != 0;
  std::u16string target;
  if (targetPath) {
    target = (flags & DDD_RAW_TARGET_PATH) ? std::u16string(targetPath) : hcy::kDosPrefix + std::u16string(targetPath);
    if (hcy::HasLineBreak(target)) return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!removing && (!targetPath || !*targetPath)) return Fail(ERROR_INVALID_PARAMETER);

  bool exact = (flags & DDD_EXACT_MATCH_ON_REMOVE) != 0;
  DWORD error = hcy::ChangeDosDeviceTargets(name, [&](std::vector<std::u16string>& stack) -> DWORD {
    if (!removing) {
      stack.insert(stack.begin(), target);
      return ERROR_SUCCESS;
    }
    for (auto it = stack.begin(); it != stack.end(); ++it) {
      if (!targetPath || hcy::Matches(*it, target, exact)) {
        stack.erase(it);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_FILE_NOT_FOUND;
  });
  if (error != ERROR_SUCCESS) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
