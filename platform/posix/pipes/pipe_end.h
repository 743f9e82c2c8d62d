// The two ends of a named pipe as handle objects (HandleKind::Pipe). ReadFile, WriteFile,
// FlushFileBuffers and GetFileType reach them through StreamObject; the pipe calls, the
// process-id queries and GetSecurityInfo through the operations below.
#pragma once

#include <sys/stat.h>

#include <memory>

#include "platform/posix/files/file_stream.h"
#include "platform/posix/pipes/pipe_socket.h"

namespace hcy {

struct PipeEnd : StreamObject {
  explicit PipeEnd(bool server) : StreamObject(HandleKind::Pipe), isServer(server) {}
  DWORD FileType() const override { return FILE_TYPE_PIPE; }

  // The credentials of the server end's process, taken when its instance began to listen.
  // 0 or a Win32 error.
  virtual DWORD ServerCredentials(PipeCredentials* credentials) = 0;
  // The process id of the client end. 0 or a Win32 error.
  virtual DWORD ClientProcessId(ULONG* processId) = 0;
  // Rights the handle was opened with (file rights, generic rights expanded).
  virtual DWORD GrantedAccess() const = 0;

  const bool isServer;
};

// The pipe end behind `handle`, or null when it is no open pipe handle.
std::shared_ptr<PipeEnd> PipeEndFromHandle(HANDLE handle);

// What GetSecurityInfo reports of a pipe: the server end's account as the owner and group
// of a socket of mode 0600, so the descriptor grants that account alone, as the pipe's
// folder does (the owner SID itself is that account's default owner). False when `handle`
// is no pipe end.
struct PipeSecurityFacts {
  DWORD error = ERROR_SUCCESS;  // a failure to learn the server's account
  DWORD access = 0;             // rights of the handle
  struct stat status = {};
};
bool PipeSecurityOf(HANDLE handle, PipeSecurityFacts* facts);

}  // namespace hcy
