// The registry keeps one value for the next id. A read followed by a write is not atomic
// between processes, so the increment runs under the job id lock (job_id_lock.h).
#include "spooler/job_ids.h"

#include "spooler/host_file.h"
#include "spooler/job_id_lock.h"
#include "spooler/spooler.h"

namespace hcy::spooler {

LONG TakeJobId(DWORD* id) {
  JobIdLock lock;
  if (lock.error != ERROR_SUCCESS) return lock.error;
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_PRINT_KEY, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  DWORD next = 1;
  DWORD type = REG_NONE;
  DWORD bytes = sizeof next;
  result = RegQueryValueExW(key, HCY_TEXT("NextJobId"), nullptr, &type, reinterpret_cast<BYTE*>(&next), &bytes);
  if (result == ERROR_FILE_NOT_FOUND) {
    next = 1;
  } else if (result != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof next) {
    RegCloseKey(key);
    return result != ERROR_SUCCESS ? result : static_cast<LONG>(ERROR_INVALID_DATA);
  }
  if (next == 0) next = 1;
  DWORD after = next == 0xFFFFFFFFu ? 1 : next + 1;
  result =
      RegSetValueExW(key, HCY_TEXT("NextJobId"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&after), sizeof after);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return result;
  *id = next;
  return ERROR_SUCCESS;
}

}  // namespace hcy::spooler
