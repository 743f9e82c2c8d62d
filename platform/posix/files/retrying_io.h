// Host calls that never report EINTR: each is retried while a signal interrupts it, and
// reads and writes of a whole buffer or file go on until done. The one set for the
// platform layer and the spooler host.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>

namespace hcy {

// Runs `call`, a host call that fails with a negative result and errno, again while it
// fails with EINTR. Its last result; errno is that call's.
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// What WriteAll returns when the host accepted none of the bytes and gave no errno.
constexpr int kWroteNothing = -1;

// open(2): a descriptor, or -1 with errno set.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// read(2): the bytes read, 0 at the end, or -1 with errno set.
ssize_t ReadRetrying(int fd, void* buffer, size_t size);

// Reads from `fd` to its end into `text` (replacing what it held). 0 or the errno value.
int ReadToEnd(int fd, std::string* text);

// Writes all `size` bytes at `data`. 0, the errno value of the write that failed, or
// kWroteNothing. `written`, when given, receives the bytes written before a failure.
int WriteAll(int fd, const void* data, size_t size, size_t* written = nullptr);

// flock(2). 0 or the errno value (errno is set too).
int FlockRetrying(int fd, int operation);

}  // namespace hcy
