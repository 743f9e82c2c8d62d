#include "ui/job_filing.h"

#include "platform/platform_ext.h"
#include "ui/ui_text.h"

namespace hcy::ui {
namespace {

DWORD WriteAll(HANDLE file, const BYTE* bytes, DWORD count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, count, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes += written;
    count -= written;
  }
  return ERROR_SUCCESS;
}

// Closes data.prn; with `flush` its bytes reach the disk first, so a job.json written
// after it never describes data that a crash could still lose.
DWORD CloseData(JobFiling* filing, bool flush) {
  if (filing->dataFile == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
  DWORD error = ERROR_SUCCESS;
  if (flush && !FlushFileBuffers(filing->dataFile)) error = GetLastError();
  if (!CloseHandle(filing->dataFile) && error == ERROR_SUCCESS) error = GetLastError();
  filing->dataFile = INVALID_HANDLE_VALUE;
  return error;
}

// Lets filing.lock go; from then on a reader sees the job as ended. The file is
// removed when job.json is in place; without a record it stays, free, for the
// reader to find.
void ReleaseLock(JobFiling* filing, bool recorded) {
  if (filing->lockFile == INVALID_HANDLE_VALUE) return;
  CloseHandle(filing->lockFile);
  filing->lockFile = INVALID_HANDLE_VALUE;
  if (recorded) DeleteFileW(JoinPath(filing->folder, kFilingLockName).c_str());
}

// Writes `json` as job.json through job.json.tmp and a rename.
DWORD WriteRecord(const WideText& folder, const std::string& json) {
  WideText temporary = JoinPath(folder, HCY_TEXT("job.json.tmp"));
  WideText final = JoinPath(folder, HCY_TEXT("job.json"));
  HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD error = WriteAll(file, reinterpret_cast<const BYTE*>(json.data()), static_cast<DWORD>(json.size()));
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
  if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
  if (error == ERROR_SUCCESS && !MoveFileExW(temporary.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    error = GetLastError();
  }
  if (error != ERROR_SUCCESS) DeleteFileW(temporary.c_str());
  return error;
}

}  // namespace

WideText JobFolderPath(const WideText& dataFolder, const WideText& stamp, DWORD jobId) {
  return JoinPath(JoinPath(dataFolder, HCY_TEXT("Jobs")), stamp + HCY_TEXT("-") + Wide(std::to_string(jobId)));
}

DWORD BeginJobFiling(const WideText& dataFolder, const WideText& stamp, DWORD jobId, JobFiling* filing) {
  *filing = JobFiling();
  if (dataFolder.empty()) return ERROR_PATH_NOT_FOUND;
  WideText jobs = JoinPath(dataFolder, HCY_TEXT("Jobs"));
  int created = SHCreateDirectoryExW(nullptr, jobs.c_str(), nullptr);
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) return static_cast<DWORD>(created);

  WideText folder = JobFolderPath(dataFolder, stamp, jobId);
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return GetLastError();
  if (!PlatformRestrictToOwner(folder.c_str())) return GetLastError();

  HANDLE lock = CreateFileW(JoinPath(folder, kFilingLockName).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return GetLastError();
  filing->folder = folder;
  filing->lockFile = lock;

  WideText data = JoinPath(folder, HCY_TEXT("data.prn"));
  HANDLE file =
      CreateFileW(data.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    ReleaseLock(filing, true);
    *filing = JobFiling();
    return error;
  }
  filing->dataFile = file;
  return ERROR_SUCCESS;
}

BOOL AppendJobData(JobFiling* filing, const BYTE* bytes, DWORD count) {
  DWORD error = WriteAll(filing->dataFile, bytes, count);
  if (error == ERROR_SUCCESS) return TRUE;
  SetLastError(error);
  return FALSE;
}

DWORD FinishJobFiling(JobFiling* filing, const JobRecord& record) {
  DWORD error = CloseData(filing, true);
  if (error == ERROR_SUCCESS) error = WriteRecord(filing->folder, JobRecordJson(record, filing->cups));
  if (error == ERROR_SUCCESS) ReleaseLock(filing, true);
  return error;
}

DWORD FailJobFiling(JobFiling* filing, DWORD jobId, const std::string& reason) {
  // Without the lock there is nothing to give up: the filing never began or has
  // ended.
  if (filing->lockFile == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
  CloseData(filing, false);
  // The partial data goes first: on a full disk its room is what lets the
  // record be written.
  DeleteFileW(JoinPath(filing->folder, HCY_TEXT("data.prn")).c_str());
  DeleteFileW(JoinPath(filing->folder, HCY_TEXT("job.json")).c_str());
  DWORD error = WriteRecord(filing->folder, FailedJobRecordJson(jobId, reason, filing->cups));
  ReleaseLock(filing, error == ERROR_SUCCESS);
  return error;
}

}  // namespace hcy::ui
