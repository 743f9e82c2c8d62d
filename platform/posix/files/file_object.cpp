#include "platform/posix/files/file_object.h"

#include <errno.h>
#include <unistd.h>

#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/file_lifetime.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {

std::shared_ptr<StreamObject> StreamFromHandle(HANDLE handle) {
  // Files (devices included) and pipe ends are the only stream kinds; the kind decides, so
  // the hot read and write paths need no run-time type check.
  auto object = HandleGetAny(handle);
  if (!object || (object->kind != HandleKind::File && object->kind != HandleKind::Pipe)) return nullptr;
  return std::static_pointer_cast<StreamObject>(object);
}

std::shared_ptr<FileObject> FileObjectFromHandle(HANDLE file) {
  return HandleGetAs<FileObject>(file, HandleKind::File);
}

int FileHostDescriptor(HANDLE file) {
  auto object = FileObjectFromHandle(file);
  return object ? object->fd : -1;
}

FileObject::~FileObject() {
  if (fd >= 0) close(fd);
  ShareRelease(&share);
}

DWORD FileObject::Read(void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (isLink || !(access & FILE_READ_DATA)) return ERROR_ACCESS_DENIED;
  if (isDirectory) return ERROR_INVALID_FUNCTION;
  if (isCharDevice) return ReadCharacterDevice(fd, comm, buffer, size, done);
  if (size == 0) return ERROR_SUCCESS;
  ssize_t got = ReadRetrying(fd, buffer, size);
  if (got < 0) return Win32ErrorFromErrno(errno);
  *done = static_cast<DWORD>(got);
  return ERROR_SUCCESS;
}

DWORD FileObject::Write(const void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (isLink || !(access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return ERROR_ACCESS_DENIED;
  if (isDirectory) return ERROR_INVALID_FUNCTION;
  size_t written = 0;
  int error = WriteAll(fd, buffer, size, &written);
  *done = static_cast<DWORD>(written);
  return Win32ErrorFromErrno(error, {{kWroteNothing, ERROR_DISK_FULL}});
}

DWORD FileObject::Flush() {
  if (isLink || !(access & (FILE_WRITE_DATA | FILE_APPEND_DATA))) return ERROR_ACCESS_DENIED;
  if (fsync(fd) == 0) return ERROR_SUCCESS;
  // Terminals and similar devices have nothing to sync.
  if (errno == EINVAL && (isCharDevice || isPipe)) return ERROR_SUCCESS;
  return Win32ErrorFromErrno(errno);
}

DWORD FileObject::FileType() const {
  if (isCharDevice) return FILE_TYPE_CHAR;
  if (isPipe) return FILE_TYPE_PIPE;
  return FILE_TYPE_DISK;
}

DWORD FileObject::Close() {
  // Removal comes first, while this handle's share record still keeps out opens that the
  // removal would surprise.
  FileLifetimeClosed(identity);
  DWORD error = ERROR_SUCCESS;
  if (fd >= 0 && close(fd) != 0 && errno != EINTR) error = Win32ErrorFromErrno(errno);
  fd = -1;
  ShareRelease(&share);
  return error;
}

}  // namespace hcy
