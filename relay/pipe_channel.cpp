#include "relay/pipe_channel.h"

#include <string.h>

#include "common/bounded_format.h"
#include "common/bounded_string.h"
#include "common/open_handle.h"
#include "log/error_detail.h"
#include "log/log_writer.h"

namespace {

// The end marker and the cancel marker, each sent with its terminating zero byte.
const char kPipeEndMarker[23] = "@@\rQv3_KTR_Port\n@@EOF\t";
const char kPipeCancelMarker[26] = "@@\rQv3_KTR_Port\n@@CANCEL\t";

// A tab in UTF-16 little-endian form: the trailer's last piece.
const BYTE kPipeDelimiter[2] = {0x09, 0x00};

BOOL SendFailed(LONGLONG result) { return result == PIPE_SEND_NOT_CONNECTED || result == PIPE_SEND_FAILED; }

// Sends one piece; on failure logs it under `tag`. TRUE when the piece was sent.
BOOL SendPiece(HANDLE pipe, LPCVOID bytes, DWORD length, LPCWSTR tag) {
  DWORD written = 0;
  if (!SendFailed(NamedPipeSendData(pipe, bytes, length, &written))) return TRUE;
  LogStepFailure(tag);
  return FALSE;
}

}  // namespace

BOOL NamedPipeConnect(LPCWSTR pipeName, HANDLE* pipe) {
  if (pipeName == nullptr || pipe == nullptr) return FALSE;

  WCHAR path[PIPE_PATH_CAPACITY] = {};
  BoundedFormatBytes(path, sizeof path, HCY_TEXT("%s"), pipeName);
  // One attempt: a pipe that is not listening, or has no free instance, fails the job at
  // once. Writes on the handle are synchronous.
  HANDLE opened = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsOpenHandle(opened)) {
    *pipe = nullptr;
    return FALSE;
  }
  *pipe = opened;
  return TRUE;
}

LONGLONG NamedPipeSendData(HANDLE pipe, LPCVOID buffer, DWORD length, DWORD* written) {
  if (buffer == nullptr || written == nullptr) {
    if (written != nullptr) *written = 0;
    return 0;
  }
  if (!IsOpenHandle(pipe)) return PIPE_SEND_NOT_CONNECTED;

  // The probe finds a pipe whose server end has gone before any byte is offered. Any other
  // probe error is left to the real write to confirm or not.
  DWORD probed = 0;
  if (!WriteFile(pipe, nullptr, 0, &probed, nullptr) && GetLastError() == ERROR_PIPE_NOT_CONNECTED) {
    return PIPE_SEND_NOT_CONNECTED;
  }

  DWORD count = 0;
  if (!WriteFile(pipe, buffer, length, &count, nullptr)) {
    return GetLastError() == ERROR_PIPE_NOT_CONNECTED ? PIPE_SEND_NOT_CONNECTED : PIPE_SEND_FAILED;
  }
  *written = count;
  return count;
}

BOOL PipeSendEnd(PortEntry* port, LPCWSTR document, DWORD pages) {
  HANDLE pipe = port->hPipe;
  if (pipe == INVALID_HANDLE_VALUE) return FALSE;

  if (!SendPiece(pipe, kPipeEndMarker, sizeof kPipeEndMarker, HCY_TEXT("PipeSendEnd : NamedPipeSendData-EndType"))) {
    return FALSE;
  }

  CHAR pageField[PAGE_FIELD_CAPACITY] = {};
  BoundedFormatNarrow(pageField, PAGE_FIELD_CAPACITY, "%d\t", static_cast<int>(pages));
  if (!SendPiece(pipe, pageField, static_cast<DWORD>(strlen(pageField)),
                 HCY_TEXT("PipeSendEnd : NamedPipeSendData-Page"))) {
    return FALSE;
  }

  WCHAR documentField[DOCUMENT_FIELD_CAPACITY] = {};
  BoundedFormat(documentField, DOCUMENT_FIELD_CAPACITY, HCY_TEXT("yat%ws"),
                document != nullptr ? document : HCY_TEXT(""));
  DWORD characters = 0;
  BoundedLength(documentField, DOCUMENT_FIELD_CAPACITY, &characters);
  if (!SendPiece(pipe, documentField, characters * static_cast<DWORD>(sizeof(WCHAR)),
                 HCY_TEXT("PipeSendEnd : NamedPipeSendData-DocName"))) {
    return FALSE;
  }

  return SendPiece(pipe, kPipeDelimiter, sizeof kPipeDelimiter, HCY_TEXT("PipeSendEnd : NamedPipeSendData-Delimiter"));
}

BOOL PipeSendCancel(PortEntry* port) {
  HANDLE pipe = port->hPipe;
  if (pipe == INVALID_HANDLE_VALUE) return FALSE;
  return SendPiece(pipe, kPipeCancelMarker, sizeof kPipeCancelMarker, HCY_TEXT("PipeSendCancel : NamedPipeSendData"));
}
