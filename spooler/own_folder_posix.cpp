/*
 * Creates the folder if needed, then opens it and does the owner and mode checks on that
 * descriptor, so a path swapped meanwhile cannot redirect them.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/posix/core/path.h"
#include "spooler/own_folder.h"

namespace hcy::spooler {
namespace {

// `error` is passed in because close may overwrite errno.
int CloseFailing(int fd, int error) {
  close(fd);
  errno = error;
  return -1;
}

}  // namespace

int OpenOwnFolder(const char16_t* path, mode_t mode) {
  std::string host;
  if (hcy::MapWindowsPath(path, &host) != ERROR_SUCCESS) {
    errno = ENOENT;
    return -1;
  }
  if (mkdir(host.c_str(), mode) != 0 && errno != EEXIST) return -1;
  int folder = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat info;
  if (fstat(folder, &info) != 0) return CloseFailing(folder, errno);
  if (info.st_uid != geteuid()) return CloseFailing(folder, EACCES);
  // The umask cuts mkdir's mode: 0700 under umask 0277 arrives as 0500 and is set to 0700 here.
  if ((info.st_mode & 07777) != mode && fchmod(folder, mode) != 0) return CloseFailing(folder, errno);
  return folder;
}

}  // namespace hcy::spooler
