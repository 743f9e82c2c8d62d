#include "settings/install_path.h"

#include <stdlib.h>
#include <string.h>

#include "common/bounded_format.h"
#include "common/bounded_string.h"
#include "common/file_trust.h"
#include "log/data_folder.h"
#include "log/log_writer.h"
#include "monitor/monitor_globals.h"

namespace {

const UINT kInstallDirValueText = 103;
const UINT kProductKeyText = 104;
const size_t kTextCapacity = 260;
const size_t kSettingsFilePathCapacity = 260;

const BYTE kOpeningTag[] = {'<', 'C', 'u', 'r', 'r', 'e', 'n', 't', 'P', 'a', 't', 'h', '>'};
const BYTE kClosingTag[] = {'<', '/', 'C', 'u', 'r', 'r', 'e', 'n', 't', 'P', 'a', 't', 'h', '>'};
const DWORD kOpeningTagBytes = sizeof kOpeningTag;
const DWORD kClosingTagBytes = sizeof kClosingTag;
// The element's text must be shorter than this many bytes.
const DWORD kTextByteLimit = 260;
// Read-only and normal, as the file is only ever read.
const DWORD kSettingsOpenAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL;

// The settings file as bytes, in a block of the run-time heap.
typedef struct SettingsBytes {
  BYTE* data;    // null when nothing was read
  DWORD length;  // bytes actually read
} SettingsBytes;

// Characters of the detail of the line that reports a refused settings file.
const size_t kRefusalDetailCapacity = 512;

// A settings file that exists but is refused is worth a line: without it an admin cannot
// tell why the registry's folder was used instead.
void LogRefusedSettingsFile(LPCWSTR fileName, FileTrust trust) {
  WCHAR detail[kRefusalDetailCapacity] = {};
  BoundedFormat(detail, kRefusalDetailCapacity, HCY_TEXT("SettingsFile:\"%ws\", Reason:%ws"), fileName,
                FileTrustReason(trust));
  WriteLog(FALSE, HCY_TEXT("FALSE"), detail, HCY_TEXT("ReadCurrentPath : IsTrustedSettingsFile"));
}

// Opens the settings file without sharing and reads it whole. FALSE when it cannot be
// opened or is not trusted to say which program runs as every printing user (a refusal
// is logged with its reason); an unreadable file gives length 0.
BOOL ReadSettingsFile(LPCWSTR fileName, SettingsBytes* contents) {
  contents->data = nullptr;
  contents->length = 0;
  HANDLE file = CreateFileW(fileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            kSettingsOpenAttributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  FileTrust trust = CheckSettingsFile(file);
  if (trust != FILE_TRUSTED) {
    CloseHandle(file);
    LogRefusedSettingsFile(fileName, trust);
    return FALSE;
  }

  DWORD size = GetFileSize(file, nullptr);
  if (size != INVALID_FILE_SIZE && size > 0) {
    contents->data = static_cast<BYTE*>(malloc(size));
    if (contents->data != nullptr) {
      DWORD read = 0;
      if (ReadFile(file, contents->data, size, &read, nullptr)) {
        contents->length = read;
      } else {
        free(contents->data);
        contents->data = nullptr;
      }
    }
  }
  CloseHandle(file);
  return TRUE;
}

// Converts the element text of `contents` into `path`. FALSE when the tags are missing or
// the text is empty, too long, or does not convert to 1 ... 255 characters.
BOOL ConvertCurrentPath(const SettingsBytes* contents, LPWSTR path) {
  if (contents->data == nullptr) return FALSE;
  DWORD opening = FindLastMatch(contents->data, contents->length, 0, kOpeningTag, kOpeningTagBytes);
  if (opening == 0) return FALSE;
  DWORD textStart = opening + kOpeningTagBytes;
  DWORD closing = FindLastMatch(contents->data, contents->length, textStart, kClosingTag, kClosingTagBytes);
  if (closing == 0) return FALSE;
  DWORD textBytes = closing - textStart;
  if (textBytes >= kTextByteLimit) return FALSE;

  CHAR text[kTextByteLimit] = {};
  memcpy(text, contents->data + textStart, textBytes);
  int converted = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(textBytes), path,
                                      static_cast<int>(SETTINGS_PATH_CAPACITY));
  // 256 characters would leave no terminator inside the part of the buffer this source owns.
  return converted > 0 && converted < static_cast<int>(SETTINGS_PATH_CAPACITY);
}

}  // namespace

DWORD FindLastMatch(const BYTE* data, DWORD dataLength, DWORD start, const BYTE* pattern, DWORD patternLength) {
  if (data == nullptr || pattern == nullptr || patternLength == 0 || patternLength > dataLength) return 0;
  DWORD lastStart = dataLength - patternLength;
  DWORD found = 0;
  for (DWORD offset = start; offset <= lastStart; ++offset) {
    DWORD matched = 0;
    while (matched < patternLength && data[offset + matched] == pattern[matched]) ++matched;
    if (matched == patternLength) found = offset;
  }
  return found;
}

BOOL ReadCurrentPath(LPWSTR path) {
  if (path == nullptr) return FALSE;

  // A path cut at the capacity names no file and simply fails to open.
  WCHAR folder[kSettingsFilePathCapacity] = {};
  if (FormDataFolder(folder, kSettingsFilePathCapacity) != DATA_FOLDER_FORMED) return FALSE;
  WCHAR fileName[kSettingsFilePathCapacity] = {};
  BoundedFormat(fileName, kSettingsFilePathCapacity, HCY_TEXT("%ws\\%ws"), folder, HCY_TEXT("UserSetting.xml"));

  SettingsBytes contents;
  if (!ReadSettingsFile(fileName, &contents)) return FALSE;
  for (size_t i = 0; i < SETTINGS_PATH_CAPACITY; ++i) path[i] = 0;
  BOOL found = ConvertCurrentPath(&contents, path);
  free(contents.data);
  return found;
}

BOOL ReadInstallDir(LPWSTR path, DWORD pathBytes) {
  WCHAR keyPath[kTextCapacity] = {};
  WCHAR valueName[kTextCapacity] = {};
  if (LoadStringW(gModuleHandle, kProductKeyText, keyPath, static_cast<int>(kTextCapacity)) <= 0) return FALSE;
  if (LoadStringW(gModuleHandle, kInstallDirValueText, valueName, static_cast<int>(kTextCapacity)) <= 0) {
    return FALSE;
  }

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
  DWORD size = pathBytes;
  LONG read = RegQueryValueExW(key, valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(path), &size);
  RegCloseKey(key);
  return read == ERROR_SUCCESS;
}

BOOL LoadRegAppPath(LPWSTR path) {
  if (ReadCurrentPath(path)) return TRUE;
  if (path == nullptr) return FALSE;
  if (!ReadInstallDir(path, INSTALL_PATH_CAPACITY * sizeof(WCHAR))) return FALSE;

  DWORD length = 0;
  if (FAILED(BoundedLength(path, SETTINGS_PATH_CAPACITY, &length))) return FALSE;
  if (length > 0 && path[length - 1] == HCY_TEXT('\\')) path[length - 1] = 0;
  return TRUE;
}
