// The client end of a pipe: CreateFileW of "\\.\pipe\NAME" takes the first free instance
// of the pipe and connects to its socket. The claim lock is held from the claim until the
// claim is Connected, so a client that dies in between leaves the instance free.
#include <errno.h>
#include <unistd.h>

#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/file_open.h"
#include "platform/posix/files/file_targets.h"
#include "platform/posix/pipes/pipe_end.h"
#include "platform/posix/pipes/pipe_folder.h"
#include "platform/posix/pipes/pipe_socket.h"

namespace hcy {
namespace {

struct PipeClient final : PipeEnd {
  PipeClient() : PipeEnd(false) {}
  ~PipeClient() override {
    if (fd >= 0) close(fd);
  }

  DWORD Read(void* buffer, DWORD size, DWORD* done) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done) override;
  DWORD Flush() override;
  // Ends the connection: the server reads the end of the stream, its writes fail. The
  // descriptor itself is closed when the last operation on it lets go.
  DWORD Close() override {
    PipeSocketShutdown(fd);
    return 0;
  }
  DWORD ServerCredentials(PipeCredentials* credentials) override {
    return Win32ErrorFromErrno(PipePeerCredentials(fd, credentials));
  }
  DWORD ClientProcessId(ULONG* processId) override {
    *processId = ULONG(getpid());
    return 0;
  }
  DWORD GrantedAccess() const override { return access; }

  // The error of a read or write whose connection ended: the server disconnected this
  // client (the instance moved on from its claim), or closed or ended.
  DWORD GoneError(bool writing) const {
    PipeWord word = record->Load();
    if (word.generation != generation || word.state == PipeState::Disconnected) return ERROR_PIPE_NOT_CONNECTED;
    return writing ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
  }

  int fd = -1;
  std::unique_ptr<PipeRecord> record;  // the instance's, kept mapped to read its state
  uint64_t generation = 0;             // of this client's claim
  DWORD access = 0;
};

DWORD PipeClient::Read(void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (!(access & FILE_READ_DATA)) return ERROR_ACCESS_DENIED;
  // A zero-byte read waits for data, as on a pipe, without taking any.
  if (size == 0) return PipeWaitReadable(fd) ? DWORD(0) : GoneError(false);
  int result = PipeReceive(fd, buffer, size, done);
  if (result == 0 && *done > 0) return 0;
  if (result == 0 || result == ECONNRESET || result == EPIPE) return GoneError(false);
  return Win32ErrorFromErrno(result);
}

DWORD PipeClient::Write(const void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (!(access & FILE_WRITE_DATA)) return ERROR_ACCESS_DENIED;
  int result = size == 0 ? PipeSendNothing(fd) : PipeSendAll(fd, buffer, size, done);
  if (result == 0) return 0;
  if (result == EPIPE || result == ECONNRESET || result == ENOTCONN) return GoneError(true);
  return Win32ErrorFromErrno(result);
}

DWORD PipeClient::Flush() {
  if (!(access & FILE_WRITE_DATA)) return ERROR_ACCESS_DENIED;
  int result = PipeWaitDrained(fd);
  if (result == 0) return 0;
  return result == EPIPE ? GoneError(true) : Win32ErrorFromErrno(result);
}

// A client may use the pipe only in the direction its server created it for: no reading
// from an inbound pipe, no writing into an outbound one.
bool AccessFits(DWORD direction, DWORD access) {
  if (direction == PIPE_ACCESS_INBOUND && (access & FILE_READ_DATA)) return false;
  if (direction == PIPE_ACCESS_OUTBOUND && (access & FILE_WRITE_DATA)) return false;
  return true;
}

// Connects to instance `index` and sends the claim's generation. 0 or errno.
int ConnectInstance(const PipeFolder& folder, unsigned index, uint64_t generation, int* connected) {
  int fd = -1;
  int error = PipeSocketConnect(folder.fd, index, &fd);
  if (error != 0) return error;
  DWORD sent = 0;
  error = PipeSendAll(fd, &generation, sizeof generation, &sent);
  if (error != 0) {
    close(fd);
    return error;
  }
  *connected = fd;
  return 0;
}

// Takes the first free instance of the pipe, connects to it and sends the claim's
// generation; only then is the claim Connected.
DWORD ConnectToPipe(const PipeName& name, DWORD access, std::shared_ptr<PipeClient>* client) {
  PipeFolder folder;
  std::vector<PipeInstance> live;
  DWORD error = PipeFolderOpenLive(name, &folder, &live);
  if (error != 0) return error;
  if (!AccessFits(live.front().record->Config().direction, access)) return ERROR_ACCESS_DENIED;
  bool busy = false;
  for (PipeInstance& instance : live) {
    uint64_t generation = 0;
    if (!instance.record->Claim(&generation)) {
      busy = true;
      continue;
    }
    int fd = -1;
    int result = ConnectInstance(folder, instance.index, generation, &fd);
    if (result != 0) {
      instance.record->Unclaim(generation);
      // Refused: its server is closing or has just ended, so the instance is no more.
      if (result == ECONNREFUSED || result == ENOENT || result == EPIPE) continue;
      return Win32ErrorFromErrno(result);
    }
    if (!instance.record->CompleteClaim(generation)) {
      // The server disconnected or closed the instance while this client connected.
      close(fd);
      busy = true;
      continue;
    }
    auto made = std::make_shared<PipeClient>();
    made->fd = fd;
    made->record = std::move(instance.record);
    made->generation = generation;
    made->access = access;
    *client = std::move(made);
    return 0;
  }
  return busy ? ERROR_PIPE_BUSY : ERROR_FILE_NOT_FOUND;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenPipeClient(const CreateFileRequest& request) {
  PipeName name;
  DWORD error = ParsePipeName(request.name, &name);
  if (error != 0) return Fail(error);
  // A client opens an existing pipe; dispositions that would create or truncate a file
  // have no meaning for one.
  if (request.creationDisposition != OPEN_EXISTING && request.creationDisposition != OPEN_ALWAYS) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Every handle of this layer is synchronous.
  if (request.flagsAndAttributes & FILE_FLAG_OVERLAPPED) return Fail(ERROR_NOT_SUPPORTED);
  std::shared_ptr<PipeClient> client;
  error = ConnectToPipe(name, ExpandFileAccess(request.desiredAccess), &client);
  if (error != 0) return Fail(error);
  HANDLE handle = HandleInsert(client);
  if (!handle) {
    client->Close();
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

struct Registration {
  Registration() { RegisterCreateFileTarget(u"\\\\.\\pipe\\", &OpenPipeClient); }
} g_registration;

}  // namespace
}  // namespace hcy
