#include "bench/raw_socket_pair.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "bench/clock.h"

namespace hcy::bench {
namespace {

// The UI programs' read size.
constexpr size_t kReadBytes = 64 * 1024;
// The send buffer the platform asks for on both ends of a named pipe's socket
// (platform/posix/pipes/pipe_socket.cpp). The pair gets the same, so the ratio shows what the
// relay costs and not a difference in buffering: with the default buffer a 1 MiB write
// takes several wake-ups of the reader.
constexpr int kSendBufferBytes = 1 << 20;
// The reader's socket in the child, once every other descriptor is closed.
constexpr int kReaderFd = 3;
// Time for the reader to block in its first receive, as the discard UI waits in its first
// read when the relay's data begins.
constexpr long kSettleNs = 5'000'000;

std::string Failure(const char* call, int error) { return std::string(call) + ": " + strerror(error); }

// The child's whole life: keep only its socket, say it is ready, read to the end of the
// stream, then send back the count. Between fork and exit only system calls: the parent
// has other threads.
[[noreturn]] void ReadAndDrop(int fd, int cpu, char* buffer) {
  // Copies of the parent's descriptors (the relay's own pipe among them) must not outlive
  // the parent's use of them.
  if (fd != kReaderFd && dup2(fd, kReaderFd) != kReaderFd) _exit(1);
  close_range(kReaderFd + 1, ~0u, 0);
  if (cpu >= 0) PinThisThread(cpu);
  char ready = 1;
  if (send(kReaderFd, &ready, 1, MSG_NOSIGNAL) != 1) _exit(1);
  unsigned long long total = 0;
  for (;;) {
    ssize_t got = recv(kReaderFd, buffer, kReadBytes, 0);
    if (got > 0) {
      total += static_cast<unsigned long long>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) _exit(1);
    break;
  }
  ssize_t sent = send(kReaderFd, &total, sizeof total, MSG_NOSIGNAL);
  _exit(sent == static_cast<ssize_t>(sizeof total) ? 0 : 1);
}

int SendAll(int fd, const char* bytes, size_t size) {
  for (size_t sent = 0; sent < size;) {
    ssize_t put = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    sent += static_cast<size_t>(put);
  }
  return 0;
}

bool ReceiveExactly(int fd, void* into, size_t size) {
  char* bytes = static_cast<char*>(into);
  for (size_t got = 0; got < size;) {
    ssize_t read = recv(fd, bytes + got, size - got, 0);
    if (read == 0) return false;
    if (read < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(read);
  }
  return true;
}

}  // namespace

bool OpenRawPair(unsigned writeBytes, int readerCpu, RawPair* pair, std::string* error) {
  *pair = RawPair();
  pair->writeBytes = writeBytes;
  pair->buffer.resize(writeBytes);
  for (size_t i = 0; i < pair->buffer.size(); ++i) pair->buffer[i] = static_cast<char>(i * 131 + 7);
  std::vector<char> readBuffer(kReadBytes);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = Failure("socketpair", errno);
    return false;
  }
  for (int end : ends) setsockopt(end, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  pid_t reader = fork();
  if (reader < 0) {
    *error = Failure("fork", errno);
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  if (reader == 0) ReadAndDrop(ends[1], readerCpu, readBuffer.data());
  close(ends[1]);
  pair->fd = ends[0];
  pair->reader = reader;

  char ready = 0;
  if (!ReceiveExactly(pair->fd, &ready, 1)) {
    *error = "the raw reader did not start";
    std::string ignored;
    CloseRawPair(pair, &ignored);
    return false;
  }
  timespec settle = {0, kSettleNs};
  nanosleep(&settle, nullptr);
  return true;
}

bool SendRaw(RawPair* pair, unsigned long long bytes, long long* ns, std::string* error) {
  long long start = MonotonicNs();
  for (unsigned long long sent = 0; sent < bytes;) {
    size_t length = static_cast<size_t>(std::min<unsigned long long>(pair->writeBytes, bytes - sent));
    // The relay's probe: a write of no bytes before every buffer.
    int failed = send(pair->fd, pair->buffer.data(), 0, MSG_NOSIGNAL) < 0 ? errno : 0;
    if (failed == 0) failed = SendAll(pair->fd, pair->buffer.data(), length);
    if (failed != 0) {
      *error = Failure("send", failed);
      return false;
    }
    sent += length;
    pair->sent += length;
  }
  *ns = MonotonicNs() - start;
  return true;
}

bool CloseRawPair(RawPair* pair, std::string* error) {
  if (pair->fd < 0) return true;
  shutdown(pair->fd, SHUT_WR);
  unsigned long long read = 0;
  bool counted = ReceiveExactly(pair->fd, &read, sizeof read);
  close(pair->fd);
  pair->fd = -1;
  int status = 0;
  while (waitpid(pair->reader, &status, 0) < 0 && errno == EINTR) {
  }
  pair->reader = -1;
  if (!counted || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "the raw reader did not report its count";
    return false;
  }
  if (read != pair->sent) {
    *error = "the raw reader read " + std::to_string(read) + " of " + std::to_string(pair->sent) + " bytes";
    return false;
  }
  return true;
}

}  // namespace hcy::bench
