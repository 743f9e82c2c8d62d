// The client end of a job's pipe and everything the monitor puts on it: the job's data,
// then the end trailer or the cancel marker. The monitor only writes to the pipe.
//
// Every piece is one synchronous write of exactly its bytes, preceded by a write of zero
// bytes that probes the connection. There is no framing beyond that: the UI program tells
// the trailer or the marker from the job's data by its place at the end of the stream.
#pragma once

#include "monitor/monitor_types.h"
#include "platform/platform.h"

// Results of NamedPipeSendData that its callers count as failure; every other result,
// 0 included, is the number of bytes the pipe took.
#define PIPE_SEND_NOT_CONNECTED (-1)  // no pipe handle, or the pipe is not connected
#define PIPE_SEND_FAILED (-2)         // the write failed for another reason

// Characters of the pipe path buffer and of the trailer's document field, terminator
// included; a longer pipe name or document field is cut to capacity - 1 characters.
#define PIPE_PATH_CAPACITY 256
#define DOCUMENT_FIELD_CAPACITY 2048
// Bytes of the trailer's page-field buffer, terminator included.
#define PAGE_FIELD_CAPACITY 2048

// Opens the pipe `pipeName` as a client for reading and writing, once, without waiting
// for a free instance. TRUE with the handle in *pipe; FALSE with 0 in *pipe and the
// open's error as the last error. FALSE with nothing stored when either argument is null.
BOOL NamedPipeConnect(LPCWSTR pipeName, HANDLE* pipe);

// Writes `length` bytes of `buffer` to `pipe` after a zero-byte probe. Returns the bytes
// written (also stored in *written), PIPE_SEND_NOT_CONNECTED when `pipe` is 0 or
// INVALID_HANDLE_VALUE or a write fails with ERROR_PIPE_NOT_CONNECTED, PIPE_SEND_FAILED
// when the write fails otherwise; after a failed write the last error is that write's.
// A null `buffer` or `written` writes nothing to the pipe and returns 0 (a non-null
// `written` then reads 0). A short write is not retried.
LONGLONG NamedPipeSendData(HANDLE pipe, LPCVOID buffer, DWORD length, DWORD* written);

// Sends the end trailer on the port's pipe: the end marker, the page field ("%d\t" of
// `pages` as a signed 32-bit value), the document field ("yat" and `document` in UTF-16,
// cut to DOCUMENT_FIELD_CAPACITY - 1 characters; a null `document` gives "yat" alone) and
// the delimiter 0x09 0x00. FALSE without a line when the port's pipe is
// INVALID_HANDLE_VALUE; FALSE after logging the failed piece, whose later pieces are not
// sent. TRUE when all four pieces were written.
BOOL PipeSendEnd(PortEntry* port, LPCWSTR document, DWORD pages);

// Sends the cancel marker on the port's pipe. FALSE without a line when the port's pipe is
// INVALID_HANDLE_VALUE; FALSE after a logged line when the write fails.
BOOL PipeSendCancel(PortEntry* port);
