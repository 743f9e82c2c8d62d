#include "platform/posix/files/retrying_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace hcy {

int OpenRetrying(const char* path, int flags, mode_t mode) {
  return RetryInterrupted([&] { return open(path, flags, mode); });
}

ssize_t ReadRetrying(int fd, void* buffer, size_t size) {
  return RetryInterrupted([&] { return read(fd, buffer, size); });
}

int ReadToEnd(int fd, std::string* text) {
  text->clear();
  char chunk[65536];
  for (;;) {
    ssize_t got = ReadRetrying(fd, chunk, sizeof chunk);
    if (got < 0) return errno;
    if (got == 0) return 0;
    text->append(chunk, static_cast<size_t>(got));
  }
}

int WriteAll(int fd, const void* data, size_t size, size_t* written) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    ssize_t put = RetryInterrupted([&] { return write(fd, bytes + done, size - done); });
    if (put <= 0) {
      error = put < 0 ? errno : kWroteNothing;
      break;
    }
    done += static_cast<size_t>(put);
  }
  if (written) *written = done;
  return error;
}

int FlockRetrying(int fd, int operation) {
  return RetryInterrupted([&] { return flock(fd, operation); }) == 0 ? 0 : errno;
}

}  // namespace hcy
