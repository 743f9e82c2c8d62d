#include "platform/posix/pipes/pipe_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

// Asked for on every pipe socket; the kernel caps it at its own maximum.
constexpr int kSendBufferBytes = 1 << 20;
// Room for the one connection of a claim and a few left behind by earlier claims.
constexpr int kBacklog = 16;

socklen_t SocketAddress(int folderFd, unsigned index, sockaddr_un* address) {
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  int length = snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/s%u", folderFd, index);
  return socklen_t(offsetof(sockaddr_un, sun_path) + size_t(length) + 1);
}

}  // namespace

std::string PipeSocketFile(unsigned index) {
  char name[16];
  snprintf(name, sizeof name, "s%u", index);
  return name;
}

int PipeSocketListen(int folderFd, unsigned index, int* listenFd) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  std::string file = PipeSocketFile(index);
  unlinkat(folderFd, file.c_str(), 0);  // left by a server that ended while setting up
  sockaddr_un address;
  socklen_t length = SocketAddress(folderFd, index, &address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || fchmodat(folderFd, file.c_str(), 0600, 0) != 0 ||
      listen(fd, kBacklog) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  *listenFd = fd;
  return 0;
}

int PipeSocketConnect(int folderFd, unsigned index, int* connected) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  PipeTuneSocket(fd);
  sockaddr_un address;
  socklen_t length = SocketAddress(folderFd, index, &address);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    int error = errno;
    close(fd);
    return error;
  }
  *connected = fd;
  return 0;
}

int PipeSocketAccept(int listenFd, int* accepted) {
  for (;;) {
    int fd = RetryInterrupted([&] { return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); });
    if (fd >= 0) {
      *accepted = fd;
      return 0;
    }
    if (errno != ECONNABORTED) return errno == EWOULDBLOCK ? EAGAIN : errno;
  }
}

void PipeSocketShutdown(int fd) { shutdown(fd, SHUT_RDWR); }

int PipeSendAll(int fd, const void* buffer, size_t size, uint32_t* done) {
  const char* bytes = static_cast<const char*>(buffer);
  size_t sent = 0;
  while (sent < size) {
    ssize_t put = RetryInterrupted([&] { return send(fd, bytes + sent, size - sent, MSG_NOSIGNAL); });
    if (put < 0) {
      *done = uint32_t(sent);
      return errno;
    }
    sent += size_t(put);
  }
  *done = uint32_t(sent);
  return 0;
}

int PipeSendNothing(int fd) {
  // The other end's close or shutdown marks this socket's sending side shut, which a send
  // of no bytes reports without queueing anything or waking the reader.
  char none = 0;
  return RetryInterrupted([&] { return send(fd, &none, 0, MSG_NOSIGNAL); }) < 0 ? errno : 0;
}

int PipeReceive(int fd, void* buffer, size_t size, uint32_t* got) {
  ssize_t read = RetryInterrupted([&] { return recv(fd, buffer, size, 0); });
  *got = read >= 0 ? uint32_t(read) : 0;
  return read >= 0 ? 0 : errno;
}

bool PipeWaitReadable(int fd) {
  pollfd wait = {fd, POLLIN, 0};
  RetryInterrupted([&] { return poll(&wait, 1, -1); });
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

bool PipePeerGone(int fd) {
  // No events asked for: poll reports only a hang-up or an error.
  pollfd check = {fd, 0, 0};
  return poll(&check, 1, 0) == 1 && (check.revents & (POLLHUP | POLLERR)) != 0;
}

int PipeWaitDrained(int fd) {
  for (;;) {
    int unread = 0;
    if (ioctl(fd, SIOCOUTQ, &unread) != 0) return errno;
    if (unread == 0) return 0;
    if (PipePeerGone(fd)) return EPIPE;
    poll(nullptr, 0, 1);
  }
}

void PipeTuneSocket(int fd) {
  int bytes = kSendBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int PipePeerCredentials(int fd, PipeCredentials* credentials) {
  ucred peer = {};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return errno;
  credentials->pid = peer.pid;
  credentials->uid = peer.uid;
  credentials->gid = peer.gid;
  return 0;
}

}  // namespace hcy
