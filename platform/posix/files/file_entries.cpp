// Operations on folder entries by name: deleting, moving, folders, attributes.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/core/path.h"
#include "platform/posix/faults/call_faults.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/file_facts.h"
#include "platform/posix/files/share_mode.h"
#include "platform/posix/text/utf.h"

namespace hcy {
namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const DWORD kMoveCopyAllowed = 0x2u;
const DWORD kMoveWriteThrough = 0x8u;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Maps `name` and reads what it names without following a final symbolic link.
DWORD LookUp(LPCWSTR name, std::string* hostPath, FileFacts* facts) {
  DWORD error = MapWindowsPath(name, hostPath);
  if (error != ERROR_SUCCESS) return error;
  error = FileFactsOfPath(*hostPath, false, facts);
  return error == ERROR_FILE_NOT_FOUND ? MissingFileError(*hostPath) : error;
}

DWORD ErrnoResult(int result, std::initializer_list<ErrnoOverride> overrides = {}) {
  return result == 0 ? static_cast<DWORD>(ERROR_SUCCESS) : Win32ErrorFromErrno(errno, overrides);
}

// The folder part of a host path.
std::string FolderOf(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// The last component of a Windows path as the caller spelled it, for renames that change
// only the letter case of a name.
std::string SpelledLastName(LPCWSTR windowsPath) {
  std::u16string full;
  if (FullWindowsPath(windowsPath, &full) != ERROR_SUCCESS) return std::string();
  size_t slash = full.find_last_of(u'\\');
  return slash == std::u16string::npos ? std::string() : Utf8FromWide(full.substr(slash + 1));
}

bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

}  // namespace
}  // namespace hcy

using hcy::Fail;

extern "C" BOOL WINAPI DeleteFileW(LPCWSTR fileName) {
  if (fileName && hcy::CallFails(PLATFORM_CALLS_FILE, "DeleteFileW", HCY_CALLER, fileName)) return FALSE;
  std::string hostPath;
  hcy::FileFacts facts;
  DWORD error = hcy::LookUp(fileName, &hostPath, &facts);
  if (error != ERROR_SUCCESS) return Fail(error);
  // Folders have RemoveDirectoryW; read-only files must be made writable first.
  if (!facts.isLink && (facts.isDirectory || (facts.attributes & FILE_ATTRIBUTE_READONLY))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  error = hcy::ShareCheckedAction(facts.identity, FILE_SHARE_DELETE, hcy::kShareAll,
                                  [&] { return hcy::ErrnoResult(unlink(hostPath.c_str())); });
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

extern "C" BOOL WINAPI CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES /*security*/) {
  std::string hostPath;
  DWORD error = hcy::MapWindowsPath(pathName, &hostPath);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (mkdir(hostPath.c_str(), 0777) == 0) return TRUE;
  return Fail(hcy::Win32ErrorFromErrno(errno, {{EEXIST, ERROR_ALREADY_EXISTS}, {ENOENT, ERROR_PATH_NOT_FOUND}}));
}

extern "C" BOOL WINAPI RemoveDirectoryW(LPCWSTR pathName) {
  std::string hostPath;
  hcy::FileFacts facts;
  DWORD error = hcy::LookUp(pathName, &hostPath, &facts);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (!(facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_DIRECTORY);
  // A symbolic link to a folder is removed as the link it is.
  auto remove = [&] {
    int result = facts.isLink ? unlink(hostPath.c_str()) : rmdir(hostPath.c_str());
    return hcy::ErrnoResult(result, {{EEXIST, ERROR_DIR_NOT_EMPTY}});
  };
  error = hcy::ShareCheckedAction(facts.identity, FILE_SHARE_DELETE, hcy::kShareAll, remove);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR fileName) {
  std::string hostPath;
  hcy::FileFacts facts;
  DWORD error = hcy::LookUp(fileName, &hostPath, &facts);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  return facts.attributes;
}

extern "C" BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR replacement, DWORD flags) {
  if (!replacement) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~(MOVEFILE_REPLACE_EXISTING | hcy::kMoveCopyAllowed | hcy::kMoveWriteThrough)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string sourcePath;
  hcy::FileFacts source;
  DWORD error = hcy::LookUp(existing, &sourcePath, &source);
  if (error != ERROR_SUCCESS) return Fail(error);
  std::string targetPath;
  error = hcy::MapWindowsPath(replacement, &targetPath);
  if (error != ERROR_SUCCESS) return Fail(error);

  hcy::FileFacts target;
  bool replacing = false;
  if (hcy::FileFactsOfPath(targetPath, false, &target) == ERROR_SUCCESS) {
    if (hcy::SameIdentity(target.identity, source.identity)) {
      // The target name already leads to the source (a change of letter case only, or the
      // same name): rename to the spelling asked for.
      std::string spelled = hcy::SpelledLastName(replacement);
      if (spelled.empty()) return Fail(ERROR_INVALID_NAME);
      targetPath = hcy::FolderOf(targetPath) + "/" + spelled;
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
      // A folder, a read-only file or a file held open without delete sharing cannot be
      // replaced.
      if (target.isDirectory || (target.attributes & FILE_ATTRIBUTE_READONLY)) return Fail(ERROR_ACCESS_DENIED);
      error = hcy::ShareCheckedAction(target.identity, FILE_SHARE_DELETE, hcy::kShareAll,
                                      [] { return static_cast<DWORD>(ERROR_SUCCESS); });
      if (error == ERROR_SHARING_VIOLATION) return Fail(ERROR_ACCESS_DENIED);
      if (error != ERROR_SUCCESS) return Fail(error);
      replacing = true;
    }
  }
  unsigned renameFlags = replacing || sourcePath == targetPath ? 0u : RENAME_NOREPLACE;
  auto move = [&] {
    int result = renameat2(AT_FDCWD, sourcePath.c_str(), AT_FDCWD, targetPath.c_str(), renameFlags);
    return hcy::ErrnoResult(result, {{EEXIST, ERROR_ALREADY_EXISTS}, {ENOENT, ERROR_PATH_NOT_FOUND}});
  };
  error = hcy::ShareCheckedAction(source.identity, FILE_SHARE_DELETE, hcy::kShareAll, move);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}
