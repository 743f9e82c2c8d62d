/*
 * Tries to create the folder, then checks what stands at the path before restricting it to its
 * owner.
 */
#include "platform/platform_ext.h"
#include "spooler/host_file.h"
#include "spooler/own_folder.h"

namespace hcy::spooler {

DWORD MakeOwnFolder(const hcy::WideString& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
  // ERROR_ALREADY_EXISTS also comes back for a file or a link, so the attributes decide.
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_ACCESS_DENIED;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  return PlatformRestrictToOwner(path.c_str()) ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError();
}

}  // namespace hcy::spooler
