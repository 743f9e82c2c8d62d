// The named-pipe calls: CreateNamedPipeW, ConnectNamedPipe, DisconnectNamedPipe,
// WaitNamedPipeW and the process-id queries. Clients open pipes through CreateFileW
// (pipe_client.cpp); ReadFile, WriteFile and CloseHandle work on both ends.
#include <algorithm>

#include "platform/posix/pipes/pipe_folder.h"
#include "platform/posix/pipes/pipe_server.h"

namespace hcy {
namespace {

constexpr DWORD kAccessSystemSecurity = 0x01000000u;
constexpr DWORD kErrorSemTimeout = 121;
// What WaitNamedPipeW waits with NMPWAIT_USE_DEFAULT_WAIT when the server gave 0.
constexpr DWORD kDefaultWaitMs = 50;
constexpr DWORD kWaitPollMs = 10;

constexpr DWORD kKnownOpenModes = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_WRITE_THROUGH |
                                  FILE_FLAG_OVERLAPPED | WRITE_DAC | WRITE_OWNER | kAccessSystemSecurity;
constexpr DWORD kKnownPipeModes = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_NOWAIT | PIPE_REJECT_REMOTE_CLIENTS;

DWORD CheckServerModes(DWORD openMode, DWORD pipeMode, DWORD maxInstances) {
  if ((openMode & ~kKnownOpenModes) || !(openMode & PIPE_ACCESS_DUPLEX)) return ERROR_INVALID_PARAMETER;
  if (pipeMode & ~kKnownPipeModes) return ERROR_INVALID_PARAMETER;
  if ((pipeMode & PIPE_READMODE_MESSAGE) && !(pipeMode & PIPE_TYPE_MESSAGE)) return ERROR_INVALID_PARAMETER;
  if (maxInstances < 1 || maxInstances > PIPE_UNLIMITED_INSTANCES) return ERROR_INVALID_PARAMETER;
  // Byte streams only: a Unix stream socket keeps no message boundaries, and nothing that
  // runs on this layer needs them. Every handle is synchronous, so no overlapped or
  // non-blocking pipes either.
  if (pipeMode & (PIPE_TYPE_MESSAGE | PIPE_NOWAIT)) return ERROR_NOT_SUPPORTED;
  if (openMode & FILE_FLAG_OVERLAPPED) return ERROR_NOT_SUPPORTED;
  return ERROR_SUCCESS;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Whether some instance of the pipe is free. 0 (free), ERROR_PIPE_BUSY (all busy) or the
// error of looking (ERROR_FILE_NOT_FOUND when the pipe does not exist). *defaultTimeOut
// receives the server's default time-out.
DWORD LookForFreeInstance(const PipeName& name, DWORD* defaultTimeOut) {
  PipeFolder folder;
  std::vector<PipeInstance> live;
  DWORD error = PipeFolderOpenLive(name, &folder, &live);
  if (error != 0) return error;
  *defaultTimeOut = live.front().record->Config().defaultTimeOut;
  for (const PipeInstance& instance : live) {
    if (instance.record->Free()) return 0;
  }
  return ERROR_PIPE_BUSY;
}

}  // namespace
}  // namespace hcy

using hcy::Fail;

// The security attributes are not applied: a pipe is always reachable by its creator's
// account and root alone (see pipe_folder.h). The buffer sizes are advisory on Windows too.
extern "C" HANDLE WINAPI CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                                          DWORD /*outBufferSize*/, DWORD /*inBufferSize*/, DWORD defaultTimeOut,
                                          LPSECURITY_ATTRIBUTES /*security*/) {
  hcy::PipeName parsed;
  DWORD error = hcy::CheckServerModes(openMode, pipeMode, maxInstances);
  if (error == ERROR_SUCCESS) error = hcy::ParsePipeName(name, &parsed);
  std::shared_ptr<hcy::PipeServer> server;
  if (error == ERROR_SUCCESS) {
    hcy::PipeConfig config = {openMode & PIPE_ACCESS_DUPLEX, maxInstances, defaultTimeOut};
    error = hcy::PipeServerCreate(parsed, config, (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0, &server);
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = hcy::HandleInsert(server);
  if (!handle) {
    server->Close();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// Client handles have no listening side: ERROR_INVALID_FUNCTION, as the pipe file system
// answers. The layer offers no overlapped I/O, so an OVERLAPPED is refused.
extern "C" BOOL WINAPI ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto end = hcy::PipeEndFromHandle(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (!end->isServer) return Fail(ERROR_INVALID_FUNCTION);
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = std::static_pointer_cast<hcy::PipeServer>(end)->Connect();
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

extern "C" BOOL WINAPI DisconnectNamedPipe(HANDLE pipe) {
  auto end = hcy::PipeEndFromHandle(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (!end->isServer) return Fail(ERROR_INVALID_FUNCTION);
  DWORD error = std::static_pointer_cast<hcy::PipeServer>(end)->Disconnect();
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// Waits on the layer's clock (the test clock when one is set) for a free instance. No pipe
// of that name: ERROR_FILE_NOT_FOUND at once; none free in time: ERROR_SEM_TIMEOUT.
extern "C" BOOL WINAPI WaitNamedPipeW(LPCWSTR name, DWORD timeOut) {
  hcy::PipeName parsed;
  DWORD error = hcy::ParsePipeName(name, &parsed);
  if (error != ERROR_SUCCESS) return Fail(error);
  ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD defaultTimeOut = 0;
    error = hcy::LookForFreeInstance(parsed, &defaultTimeOut);
    if (error == ERROR_SUCCESS) return TRUE;
    if (error != ERROR_PIPE_BUSY) return Fail(error);
    if (timeOut == NMPWAIT_USE_DEFAULT_WAIT) timeOut = defaultTimeOut ? defaultTimeOut : hcy::kDefaultWaitMs;
    ULONGLONG waited = GetTickCount64() - start;
    if (timeOut != NMPWAIT_WAIT_FOREVER && waited >= timeOut) return Fail(hcy::kErrorSemTimeout);
    ULONGLONG left = timeOut == NMPWAIT_WAIT_FOREVER ? hcy::kWaitPollMs : timeOut - waited;
    Sleep(DWORD(std::min<ULONGLONG>(left, hcy::kWaitPollMs)));
  }
}

// On a client end: the server's process, as the connection recorded it; on a server end:
// the calling process.
extern "C" BOOL WINAPI GetNamedPipeServerProcessId(HANDLE pipe, PULONG serverProcessId) {
  auto end = hcy::PipeEndFromHandle(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (!serverProcessId) return Fail(ERROR_INVALID_PARAMETER);
  hcy::PipeCredentials credentials = {};
  DWORD error = end->ServerCredentials(&credentials);
  if (error != ERROR_SUCCESS) return Fail(error);
  *serverProcessId = ULONG(credentials.pid);
  return TRUE;
}

// On a server end: the connected client's process (ERROR_PIPE_LISTENING or
// ERROR_PIPE_NOT_CONNECTED without one); on a client end: the calling process.
extern "C" BOOL WINAPI GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId) {
  auto end = hcy::PipeEndFromHandle(pipe);
  if (!end) return Fail(ERROR_INVALID_HANDLE);
  if (!clientProcessId) return Fail(ERROR_INVALID_PARAMETER);
  ULONG processId = 0;
  DWORD error = end->ClientProcessId(&processId);
  if (error != ERROR_SUCCESS) return Fail(error);
  *clientProcessId = processId;
  return TRUE;
}
