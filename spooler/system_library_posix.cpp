// SpoolerInstallSystemLibrary: C:\Windows\System32\SPOOLSS.DLL as a symbolic link to this
// library. The dynamic loader recognises an object it has loaded by its file's device and
// inode, so loading the link gives this library's loaded instance, not a second copy.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/platform_ext.h"
#include "platform/platform_test.h"
#include "spooler/spooler.h"

namespace {

constexpr char kSystemFolder[] = "/drive_c/Windows/System32";
constexpr char kLibraryName[] = "SPOOLSS.DLL";

// Only refused access (a read-only system folder included) and a missing folder are told
// apart.
DWORD ErrorOf(int error) {
  return hcy::Win32ErrorFromErrno(error, {{ENOENT, ERROR_PATH_NOT_FOUND}, {EROFS, ERROR_ACCESS_DENIED}},
                                  hcy::kErrnoAccess | hcy::kErrnoMissing);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The real path of the file this library was loaded from.
bool OwnLibraryPath(std::string* path) {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&SpoolerInstallSystemLibrary), &info) == 0 || !info.dli_fname) return false;
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return false;
  *path = resolved;
  return true;
}

}  // namespace

extern "C" BOOL SpoolerInstallSystemLibrary(void) {
  const char* root = PlatformMachineRoot();
  if (!root) return Fail(ERROR_PATH_NOT_FOUND);
  std::string library;
  if (!OwnLibraryPath(&library)) return Fail(ERROR_MOD_NOT_FOUND);
  std::string link = std::string(root) + kSystemFolder + "/" + kLibraryName;

  char current[PATH_MAX];
  ssize_t length = readlink(link.c_str(), current, sizeof current - 1);
  if (length > 0 && std::string(current, static_cast<size_t>(length)) == library) return TRUE;

  // A new link renamed over the old entry, so a loader never finds the name missing.
  std::string temporary = link + ".tmp." + std::to_string(getpid()) + "." + std::to_string(gettid());
  unlink(temporary.c_str());
  if (symlink(library.c_str(), temporary.c_str()) != 0) return Fail(ErrorOf(errno));
  if (rename(temporary.c_str(), link.c_str()) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    return Fail(ErrorOf(error));
  }
  return TRUE;
}
