// Named pipes (\\.\pipe\NAME), byte mode, synchronous.
#pragma once

#include "win_types.h"

extern "C" {

#define PIPE_ACCESS_INBOUND 0x1u
#define PIPE_ACCESS_OUTBOUND 0x2u
#define PIPE_ACCESS_DUPLEX 0x3u
#define PIPE_TYPE_BYTE 0x0u
#define PIPE_TYPE_MESSAGE 0x4u
#define PIPE_READMODE_BYTE 0x0u
#define PIPE_READMODE_MESSAGE 0x2u
#define PIPE_WAIT 0x0u
#define PIPE_NOWAIT 0x1u
#define PIPE_ACCEPT_REMOTE_CLIENTS 0x0u
#define PIPE_REJECT_REMOTE_CLIENTS 0x8u
#define PIPE_UNLIMITED_INSTANCES 255u
#define NMPWAIT_USE_DEFAULT_WAIT 0u
#define NMPWAIT_WAIT_FOREVER 0xFFFFFFFFu

// The server end of a new instance. With FILE_FLAG_FIRST_PIPE_INSTANCE in openMode, an
// existing pipe of that name fails the call with ERROR_ACCESS_DENIED. More instances than
// maxInstances: ERROR_PIPE_BUSY.
HANDLE WINAPI CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                               DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                               LPSECURITY_ATTRIBUTES security);
// Waits for a client. A client that connected before the call: FALSE with
// ERROR_PIPE_CONNECTED (the connection is good); one that has also closed its end since:
// FALSE with ERROR_NO_DATA (what it wrote can still be read).
BOOL WINAPI ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped);
// Drops the client. The instance takes a new client only after the next ConnectNamedPipe.
BOOL WINAPI DisconnectNamedPipe(HANDLE pipe);
BOOL WINAPI WaitNamedPipeW(LPCWSTR name, DWORD timeOut);
// The id of the process that serves the pipe (on a server end: the calling process). With
// OpenProcess and OpenProcessToken it tells a client which account serves a pipe it opened.
BOOL WINAPI GetNamedPipeServerProcessId(HANDLE pipe, PULONG serverProcessId);
BOOL WINAPI GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId);
// Clients open a pipe with CreateFileW on \\.\pipe\NAME: ERROR_FILE_NOT_FOUND when nobody
// serves it, ERROR_PIPE_BUSY when no instance is free, ERROR_ACCESS_DENIED when the access
// asked for does not fit the server's direction. ReadFile at the end of the stream:
// ERROR_BROKEN_PIPE; WriteFile after the reader went away: ERROR_NO_DATA or
// ERROR_PIPE_NOT_CONNECTED.

}  // extern "C"
