#include "platform/platform_cxx.h"
#include "spooler/job_submit_files.h"

namespace hcy::spooler {

DWORD OpenHostFileToRead(const char* hostFile, HostFile* file) {
  WideString path = Wide(hostFile);
  *file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (*file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_PATH_NOT_FOUND ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : error;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(*file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHostFile(file);
    return ERROR_DIRECTORY;
  }
  return ERROR_SUCCESS;
}

// Windows gives a token of another account only for its password (LogonUserW); a job's
// account there is the caller's own.
DWORD OpenTokenForUser(const hcy::WideString&, HANDLE* token) {
  *token = nullptr;
  return ERROR_NOT_SUPPORTED;
}

}  // namespace hcy::spooler
