// The log detail of a failed step: "ErrorCode:" and the error the step left.
#pragma once

#include "platform/platform.h"

// Characters of the buffer that FormatErrorDetail fills, terminator included: "ErrorCode:"
// and any 32-bit code in signed decimal.
#define ERROR_DETAIL_CAPACITY 24

// Stores "ErrorCode:<error>" in `detail` (ERROR_DETAIL_CAPACITY characters). The code is
// written as a signed decimal, so codes from 0x80000000 on read negative.
void FormatErrorDetail(LPWSTR detail, DWORD error);

// Writes the line `tag`, "FALSE", "ErrorCode:<the thread's last error>". The last error
// stays as it was.
void LogStepFailure(LPCWSTR tag);
