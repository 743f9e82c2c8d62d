#include "platform/posix/files/file_open.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/posix/core/path.h"
#include "platform/posix/faults/call_faults.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/file_facts.h"
#include "platform/posix/files/file_lifetime.h"
#include "platform/posix/files/file_object.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const DWORD kMaximumAllowed = 0x02000000u;
// Rounds of look-then-open when the file appears, vanishes or changes kind in between.
const int kOpenRounds = 8;

// What CreateFileW was asked for, checked and decoded.
struct OpenPlan {
  DWORD access = 0;
  DWORD shareMode = 0;
  DWORD disposition = 0;
  bool wantsRead = false;
  bool wantsWrite = false;
  bool appendOnly = false;
  bool openReparsePoint = false;
  bool backupSemantics = false;
  bool deleteOnClose = false;
  bool readOnly = false;  // FILE_ATTRIBUTE_READONLY for a file this open creates
};

// The outcome of one round: a descriptor and what it refers to.
struct OpenedFile {
  int fd = -1;
  FileFacts facts;
  bool existed = false;
  bool truncate = false;
};

DWORD PlanOpen(const CreateFileRequest& request, OpenPlan* plan) {
  plan->access = ExpandFileAccess(request.desiredAccess);
  plan->shareMode = request.shareMode;
  plan->disposition = request.creationDisposition;
  DWORD flags = request.flagsAndAttributes;
  if (request.shareMode & ~kShareAll) return ERROR_INVALID_PARAMETER;
  if (plan->disposition < CREATE_NEW || plan->disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
  plan->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  // Deleting on close needs DELETE access; CreateFileW asks for it on the caller's behalf,
  // so a plain read/write open with the flag works as on Windows.
  if (plan->deleteOnClose) plan->access |= DELETE;
  if (plan->disposition == TRUNCATE_EXISTING && !(plan->access & FILE_WRITE_DATA)) return ERROR_INVALID_PARAMETER;
  // Every handle of this layer is synchronous; there is no completion machinery to honour
  // an overlapped open with.
  if (flags & FILE_FLAG_OVERLAPPED) return ERROR_NOT_SUPPORTED;
  plan->wantsRead = (plan->access & (FILE_READ_DATA | FILE_EXECUTE)) != 0;
  plan->wantsWrite = (plan->access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  plan->appendOnly = (plan->access & FILE_APPEND_DATA) && !(plan->access & FILE_WRITE_DATA);
  plan->openReparsePoint = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  plan->backupSemantics = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0;
  plan->readOnly = (flags & FILE_ATTRIBUTE_READONLY) != 0;
  return ERROR_SUCCESS;
}

int HostAccessMode(bool read, bool write) { return read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY; }

// Errors that mean the object changed between the look and the open: look again.
bool ChangedMeanwhile(int error) { return error == ENOENT || error == ELOOP || error == EISDIR || error == ENOTDIR; }

// Opens the existing object `seen` describes. Sets *again when it changed meanwhile.
DWORD OpenExisting(const std::string& hostPath, const OpenPlan& plan, const FileFacts& seen, OpenedFile* out,
                   bool* again) {
  if (plan.disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
  bool truncating = plan.disposition == CREATE_ALWAYS || plan.disposition == TRUNCATE_EXISTING;
  int nofollow = plan.openReparsePoint ? O_NOFOLLOW : 0;
  int fd;
  if (seen.isLink) {
    // Only looked at without following, so FILE_FLAG_OPEN_REPARSE_POINT asked for the link
    // itself. It has no data to truncate, read or write.
    fd = OpenRetrying(hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } else if (seen.isDirectory) {
    if (!plan.backupSemantics || truncating) return ERROR_ACCESS_DENIED;
    fd = OpenRetrying(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    if (fd < 0 && errno == EACCES) fd = OpenRetrying(hostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | nofollow);
  } else {
    // The read-only attribute refuses writing to everybody, whatever the host would allow.
    bool readOnly = (seen.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && (plan.wantsWrite || truncating || plan.deleteOnClose)) return ERROR_ACCESS_DENIED;
    bool hostWrite = plan.wantsWrite || truncating;
    int flags = O_CLOEXEC | nofollow;
    if (!plan.wantsRead && !hostWrite) {
      flags |= O_PATH;  // attributes only: no data access, and no side effects of opening a device
    } else {
      flags |= HostAccessMode(plan.wantsRead, hostWrite) | O_NOCTTY | (plan.appendOnly ? O_APPEND : 0);
    }
    fd = OpenRetrying(hostPath.c_str(), flags);
  }
  if (fd < 0) {
    *again = ChangedMeanwhile(errno);
    return *again ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
  }
  DWORD error = FileFactsOfDescriptor(fd, &out->facts);
  if (error == ERROR_SUCCESS &&
      (out->facts.isLink != seen.isLink || out->facts.isDirectory != seen.isDirectory)) {
    *again = true;
    error = ERROR_FILE_NOT_FOUND;
  }
  if (error != ERROR_SUCCESS) {
    close(fd);
    return error;
  }
  out->fd = fd;
  out->existed = true;
  out->truncate = truncating && !seen.isLink;
  return ERROR_SUCCESS;
}

// Creates the missing file. Sets *again when a file of that name appeared meanwhile.
DWORD CreateMissing(const std::string& hostPath, const OpenPlan& plan, OpenedFile* out, bool* again) {
  if (plan.disposition == OPEN_EXISTING || plan.disposition == TRUNCATE_EXISTING) return MissingFileError(hostPath);
  // A new file's creator may use it as asked even when its mode is read-only.
  mode_t mode = plan.readOnly ? 0444 : 0666;
  int flags = O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | HostAccessMode(plan.wantsRead, plan.wantsWrite) |
              (plan.appendOnly ? O_APPEND : 0);
  int fd = OpenRetrying(hostPath.c_str(), flags, mode);
  if (fd < 0) {
    if (errno == EEXIST) {
      *again = plan.disposition != CREATE_NEW;
      return ERROR_FILE_EXISTS;
    }
    return Win32ErrorFromErrno(errno, {{ENOENT, ERROR_PATH_NOT_FOUND}});
  }
  DWORD error = FileFactsOfDescriptor(fd, &out->facts);
  if (error != ERROR_SUCCESS) {
    close(fd);
    return error;
  }
  out->fd = fd;
  return ERROR_SUCCESS;
}

DWORD OpenOrCreate(const std::string& hostPath, const OpenPlan& plan, OpenedFile* out) {
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (int round = 0; round < kOpenRounds; ++round) {
    FileFacts seen;
    DWORD lookError = FileFactsOfPath(hostPath, !plan.openReparsePoint, &seen);
    bool again = false;
    if (lookError == ERROR_SUCCESS) {
      error = OpenExisting(hostPath, plan, seen, out, &again);
    } else if (lookError == ERROR_FILE_NOT_FOUND) {
      error = CreateMissing(hostPath, plan, out, &again);
    } else {
      return lookError;
    }
    if (!again) break;
  }
  return error;
}

}  // namespace

DWORD ExpandFileAccess(DWORD access) {
  DWORD expanded = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | kMaximumAllowed);
  if (access & GENERIC_READ) expanded |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) expanded |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) expanded |= FILE_GENERIC_EXECUTE;
  if (access & (GENERIC_ALL | kMaximumAllowed)) expanded |= FILE_ALL_ACCESS;
  return expanded;
}

HANDLE CreateFileOnHostPath(const std::string& hostPath, const CreateFileRequest& request) {
  OpenPlan plan;
  DWORD error = PlanOpen(request, &plan);
  OpenedFile opened;
  if (error == ERROR_SUCCESS) error = OpenOrCreate(hostPath, plan, &opened);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }

  auto file = std::make_shared<FileObject>();
  file->fd = opened.fd;
  file->access = plan.access;
  file->appendOnly = plan.appendOnly;
  file->isLink = opened.facts.isLink;
  file->isDirectory = opened.facts.isDirectory;
  file->isCharDevice = opened.facts.isCharDevice;
  file->isPipe = opened.facts.isPipe;
  file->pathOnly = (fcntl(opened.fd, F_GETFL) & O_PATH) != 0;
  file->identity = opened.facts.identity;
  file->hostPath = hostPath;
  // Sharing is settled before the file is changed: a refused CREATE_ALWAYS leaves it whole.
  error = ShareAcquire(file->identity, ShareRightsUsed(plan.access), plan.shareMode, &file->share);
  if (error == ERROR_SUCCESS && opened.truncate) {
    if (ftruncate(file->fd, 0) != 0) {
      error = Win32ErrorFromErrno(errno);
    } else if (plan.readOnly) {
      struct stat info;
      if (fstat(file->fd, &info) == 0) fchmod(file->fd, info.st_mode & 07555);
    }
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;  // the object's destructor closes and releases
  }

  FileLifetimeOpened(file->identity, hostPath, plan.deleteOnClose);
  HANDLE handle = HandleInsert(file);
  if (!handle) {
    file->Close();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  bool reportExisting = opened.existed && (plan.disposition == CREATE_ALWAYS || plan.disposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace hcy

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                     DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (hcy::CallFails(hcy::PathCallKind(fileName), "CreateFileW", HCY_CALLER, fileName)) return INVALID_HANDLE_VALUE;
  hcy::CreateFileRequest request = {fileName, desiredAccess, shareMode, security, creationDisposition,
                                    flagsAndAttributes};
  if (hcy::CreateFileOpener opener = hcy::FindCreateFileTarget(fileName)) return opener(request);
  // A device name that no module serves names nothing.
  std::u16string_view name(fileName);
  if (name.substr(0, 4) == u"\\\\.\\") {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string hostPath;
  DWORD error = hcy::MapWindowsPath(fileName, &hostPath);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return hcy::CreateFileOnHostPath(hostPath, request);
}
