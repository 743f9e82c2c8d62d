// The shell's folder creation: a folder together with every missing parent.
#include <errno.h>
#include <sys/stat.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/core/path.h"
#include "platform/posix/files/file_errors.h"

namespace hcy {
namespace {

// The longest path the shell creates a folder for: MAX_PATH less room for an 8.3 file name.
constexpr size_t kMaxFolderPath = MAX_PATH - 12;

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }
bool IsDriveLetter(WCHAR c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Absolute: "X:\...", the current drive's root "\...", or a UNC or verbatim path. "X:name"
// counts as relative: it depends on the drive's current directory.
bool IsAbsolute(const WCHAR* path) {
  if (IsSeparator(path[0])) return true;
  return IsDriveLetter(path[0]) && path[1] == u':' && IsSeparator(path[2]);
}

// The length of "X:\" at the start of a full path, behind a verbatim prefix if there is one;
// 0 when the path starts otherwise.
size_t DriveRootLength(const std::u16string& full) {
  size_t start = 0;
  if (full.rfind(u"\\\\?\\", 0) == 0 || full.rfind(u"\\??\\", 0) == 0) start = 4;
  if (full.size() >= start + 3 && IsDriveLetter(full[start]) && full[start + 1] == u':' &&
      full[start + 2] == u'\\') {
    return start + 3;
  }
  return 0;
}

enum class Entry { Folder, Other, Missing };

// What the Windows path names on the host; ERROR_SUCCESS or the mapping or status error.
DWORD Inspect(const std::u16string& windowsPath, std::string* hostPath, Entry* entry) {
  DWORD error = MapWindowsPath(windowsPath.c_str(), hostPath);
  if (error != ERROR_SUCCESS) return error;
  struct stat status;
  if (stat(hostPath->c_str(), &status) == 0) {
    *entry = S_ISDIR(status.st_mode) ? Entry::Folder : Entry::Other;
    return ERROR_SUCCESS;
  }
  if (errno == ENOENT) {
    *entry = Entry::Missing;
    return ERROR_SUCCESS;
  }
  return Win32ErrorFromErrno(errno);
}

}  // namespace
}  // namespace hcy

// The folder gets the default permissions of a new folder; a security descriptor the caller
// passes is not applied.
extern "C" int WINAPI SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  if (!path || !path[0] || !hcy::IsAbsolute(path)) return ERROR_BAD_PATHNAME;
  size_t length = 0;
  while (path[length]) ++length;
  if (length > hcy::kMaxFolderPath) return ERROR_FILENAME_EXCED_RANGE;

  std::u16string full;
  DWORD error = hcy::FullWindowsPath(path, &full);
  if (error != ERROR_SUCCESS) return int(error);
  size_t rootLength = hcy::DriveRootLength(full);
  if (rootLength == 0) return ERROR_BAD_PATHNAME;

  std::string host;
  hcy::Entry entry;
  error = hcy::Inspect(full.substr(0, rootLength), &host, &entry);
  if (error != ERROR_SUCCESS) return int(error);
  if (entry != hcy::Entry::Folder) return ERROR_PATH_NOT_FOUND;  // a drive without its folder
  if (full.size() <= rootLength) return ERROR_ALREADY_EXISTS;

  // Each component in turn, from the one below the drive root to the last.
  bool created = false;
  for (size_t end = rootLength; end < full.size();) {
    end = full.find(u'\\', end + 1);
    if (end == std::u16string::npos) end = full.size();
    error = hcy::Inspect(full.substr(0, end), &host, &entry);
    if (error != ERROR_SUCCESS) return int(error);
    // Something else under the name: as CreateDirectoryW answers, the name is taken when it
    // is the folder asked for, and the path leads nowhere when it is a parent.
    if (entry == hcy::Entry::Other) return end == full.size() ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
    if (entry == hcy::Entry::Folder) continue;
    if (mkdir(host.c_str(), 0777) != 0) {
      int cause = errno;
      // Another process may have made it meanwhile; then it is there, as asked.
      if (cause == EEXIST && hcy::Inspect(full.substr(0, end), &host, &entry) == ERROR_SUCCESS &&
          entry == hcy::Entry::Folder) {
        continue;
      }
      if (cause == ENOENT) return ERROR_PATH_NOT_FOUND;
      return int(hcy::Win32ErrorFromErrno(cause));
    }
    created = end == full.size();
  }
  return created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}
