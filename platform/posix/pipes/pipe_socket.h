// The host socket work of named pipes: the listening socket of an instance, the client's
// connection to it, and byte transfer on a connection. Kept apart from the Win32
// declarations, whose socket names clash with the host's headers, so this header uses host
// types only and every call returns 0 or an errno value.
//
// Each transfer keeps to one system call in the common case: a write is one send of all
// its bytes, a zero-byte write one send of no bytes, a read one receive.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace hcy {

// The host file name of instance `index`'s socket in its pipe's folder.
std::string PipeSocketFile(unsigned index);

// Creates instance `index`'s listening socket in the folder open as `folderFd`: bound
// through "/proc/self/fd/<folderFd>/", which fits sun_path whatever the folder's path,
// mode 0600, non-blocking, close-on-exec.
int PipeSocketListen(int folderFd, unsigned index, int* listenFd);
// Connects a new (blocking, close-on-exec) socket to instance `index`'s listening socket.
int PipeSocketConnect(int folderFd, unsigned index, int* fd);
// Accepts a waiting connection as a blocking, close-on-exec socket. EAGAIN: none waits;
// EINVAL: the listening socket was shut down.
int PipeSocketAccept(int listenFd, int* fd);
// Shuts both directions down, for every descriptor of the socket: its peer sees the end.
void PipeSocketShutdown(int fd);

// Sends all `size` bytes (looping over partial sends, never raising SIGPIPE). *done counts
// the bytes sent, also on failure.
int PipeSendAll(int fd, const void* buffer, size_t size, uint32_t* done);
// Sends no bytes: EPIPE when the other end has closed, shut down or dropped the
// connection, else 0. Never waits, also when the send buffer is full.
int PipeSendNothing(int fd);
// Receives up to `size` bytes, blocking until at least one byte or the end of the stream
// (*got = 0 with result 0).
int PipeReceive(int fd, void* buffer, size_t size, uint32_t* got);
// Waits until bytes can be read or the stream has ended; true when bytes are there.
bool PipeWaitReadable(int fd);
// Whether the other end has closed or dropped the connection, without waiting.
bool PipePeerGone(int fd);
// Waits until the other end has read every byte sent so far. EPIPE when it went away first.
int PipeWaitDrained(int fd);
// Socket buffers sized for bulk transfer.
void PipeTuneSocket(int fd);

struct PipeCredentials {
  int32_t pid;
  uint32_t uid;
  uint32_t gid;
};
// The process credentials the socket holds of its other end: for a client's socket the
// server's as they were when its instance began to listen, for an accepted socket the
// client's as they were when it connected. A listening socket holds its own.
int PipePeerCredentials(int fd, PipeCredentials* credentials);

}  // namespace hcy
