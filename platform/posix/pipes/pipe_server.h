// The server end of a pipe instance: its record, its listening socket and, once a client
// has come, the accepted connection.
//
// A client takes the instance by its record (Listening to Claimed), connects, sends its
// generation and then completes its claim (Claimed to Connected). The server accepts
// lazily: ConnectNamedPipe, or the first read or write after a client came, accepts the
// connection whose generation matches the completed claim and drops any other (a
// connection left behind by an earlier claim, one made without a claim, or one whose
// client died before completing its claim). The instance is busy from the claim until
// DisconnectNamedPipe, and free again only after the next ConnectNamedPipe; a claim whose
// client died before completing it leaves the instance free, and a wait for a client goes
// on for the next one.
#pragma once

#include <mutex>

#include "platform/posix/pipes/pipe_end.h"
#include "platform/posix/pipes/pipe_folder.h"

namespace hcy {

// An accepted connection. Its descriptor is closed when the last operation that uses it
// lets go, so a disconnect on one thread never closes a descriptor that another thread is
// blocked on (it shuts the connection down, which wakes that thread).
struct PipeConnection {
  explicit PipeConnection(int descriptor) : fd(descriptor) {}
  ~PipeConnection();
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;
  const int fd;
};

struct PipeServer final : PipeEnd {
  PipeServer() : PipeEnd(true) {}
  ~PipeServer() override;

  DWORD Read(void* buffer, DWORD size, DWORD* done) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done) override;
  DWORD Flush() override;
  // Ends the instance: a connected client sees the pipe closed (ERROR_NO_DATA on writes,
  // ERROR_BROKEN_PIPE on reads), the instance's files go, and with the last instance the
  // pipe's folder.
  DWORD Close() override;
  DWORD ServerCredentials(PipeCredentials* credentials) override;
  DWORD ClientProcessId(ULONG* processId) override;
  DWORD GrantedAccess() const override;

  // ConnectNamedPipe: 0 when a client came during the call, ERROR_PIPE_CONNECTED when one
  // had come before it, ERROR_NO_DATA when that client has closed its end already.
  DWORD Connect();
  // DisconnectNamedPipe: drops the client (its later reads and writes fail with
  // ERROR_PIPE_NOT_CONNECTED) and discards unread data.
  DWORD Disconnect();

  PipeFolder folder;  // kept open (unlocked) for the close
  unsigned index = 0;
  std::unique_ptr<PipeRecord> record;
  DWORD direction = 0;
  int listenFd = -1;
  int wakeFd = -1;  // an eventfd: a disconnect or close wakes threads waiting for a client

 private:
  DWORD AwaitClient();
  bool ReceiveHello(int fd, uint64_t* generation);
  bool ClaimCompleted(uint64_t generation);
  DWORD Current(std::shared_ptr<PipeConnection>* connection);
  DWORD GoneError(bool writing);
  void DropPending();
  void Wake();

  std::mutex lock_;        // guards connection_ and closed_
  std::mutex acceptLock_;  // one thread accepts at a time
  std::shared_ptr<PipeConnection> connection_;
  uint64_t connectionGeneration_ = 0;
  bool closed_ = false;
};

// A new instance of pipe `name`, listening, in the handle-less object *server. 0 or a
// Win32 error: ERROR_ACCESS_DENIED (`firstInstance` and the pipe exists; a direction or
// maximum that differs from the existing instances'; another user's pipe), ERROR_PIPE_BUSY
// (the pipe has its maximum of instances).
DWORD PipeServerCreate(const PipeName& name, const PipeConfig& config, bool firstInstance,
                       std::shared_ptr<PipeServer>* server);

// The server end behind `handle`, or null when it is none.
std::shared_ptr<PipeServer> PipeServerFromHandle(HANDLE handle);

}  // namespace hcy
