#include "platform/posix/files/replace_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/files/retrying_io.h"

namespace hcy {

int ReplaceFileDurably(const std::string& folder, std::string_view temporaryPrefix, const std::string& target,
                       std::string_view content, mode_t mode, int* kept) {
  if (kept) *kept = -1;
  std::string temporary = folder + "/" + std::string(temporaryPrefix) + "XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fchmod(fd, mode) == 0 ? 0 : errno;
  if (error == 0) error = WriteAll(fd, content.data(), content.size());
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temporary.c_str());
    close(fd);
    return error;
  }
  // The rename itself lasts once the folder is on disk too.
  int folderFd = OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    fsync(folderFd);
    close(folderFd);
  }
  if (kept) {
    *kept = fd;
  } else {
    close(fd);
  }
  return 0;
}

}  // namespace hcy
