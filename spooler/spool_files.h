// Spool files: a job's data, copied in when it is submitted and read by the engine.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy::spooler {

// C:\Windows\System32\spool\PRINTERS\<id>.SPL
std::u16string SpoolFilePath(DWORD jobId);

// Writes the spool file at `path` from the host file `hostFile` (UTF-8), or from `data`
// when `hostFile` is null, creating the spool folder when needed. On failure nothing is
// left behind. Returns a Win32 error code; `*bytes` receives the size written.
DWORD WriteSpoolFile(const std::u16string& path, const char* hostFile, const BYTE* data,
                     DWORD dataBytes, ULONGLONG* bytes);

// Removes a spool file; a missing one is no error.
void RemoveSpoolFile(const std::u16string& path);

}  // namespace hcy::spooler
