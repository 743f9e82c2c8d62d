// Small helpers of the pipe tests: creating and opening pipes with the usual arguments,
// and calls that report their last error as a value.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/wide_text.h"

namespace hcy::test {

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// \\.\pipe\<prefix>-<the running test's name>: a pipe name no other test uses, so a test
// that fails with instances left open cannot disturb the next.
WideString PipeNameOfThisTest(const char* prefix);
// A server instance of `name` (byte mode, waiting), or INVALID_HANDLE_VALUE.
HANDLE MakeServer(const WCHAR* name, DWORD openMode = PIPE_ACCESS_DUPLEX, DWORD maxInstances = 1);
// A client end of `name` opened as the monitor opens one, or INVALID_HANDLE_VALUE.
HANDLE OpenClient(const WCHAR* name, DWORD access = kReadWrite);
// The last error after a call that failed, 0 after one that succeeded.
DWORD ErrorOf(BOOL succeeded);
DWORD ErrorOf(HANDLE opened);
// WriteFile of `size` bytes (0: a zero-byte write); 0 or the last error.
DWORD WriteError(HANDLE pipe, const void* data, DWORD size);
DWORD WriteError(HANDLE pipe, const std::string& text);
// ReadFile into a buffer of `size` bytes; 0 or the last error. *text gets what was read.
DWORD ReadError(HANDLE pipe, std::string* text, DWORD size = 64);
// Reads until the end of the stream; *error gets the error that ended it.
std::vector<char> ReadToEnd(HANDLE pipe, DWORD* error);
// The owner GetSecurityInfo reports for a pipe end, as the SID's bytes (empty on failure).
std::vector<BYTE> PipeOwner(HANDLE pipe);
// The SID of a token's TokenUser or TokenOwner record, as its bytes (empty on failure).
std::vector<BYTE> TokenSid(HANDLE token, TOKEN_INFORMATION_CLASS infoClass);

}  // namespace hcy::test
