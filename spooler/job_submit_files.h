// The system's side of SpoolerTestSubmitJob: the host file a job's data comes from, and a
// token for an account named by the request.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/host_file.h"

namespace hcy::spooler {

// Opens the host file at UTF-8 path `hostFile` for reading, with the rights of the account
// the calling thread acts as. ERROR_SUCCESS, or the Win32 error: a file missing, even by
// its folder, is ERROR_FILE_NOT_FOUND; a folder is ERROR_DIRECTORY.
DWORD OpenHostFileToRead(const char* hostFile, HostFile* file);

// A token of the account named `user`: ERROR_SUCCESS, or the account's error.
DWORD OpenTokenForUser(const hcy::WideString& user, HANDLE* token);

}  // namespace hcy::spooler
