// Data transfer and positioning on open handles: ReadFile, WriteFile, the file pointer,
// sizes and what a handle refers to.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/faults/call_faults.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/file_facts.h"
#include "platform/posix/files/file_object.h"

namespace hcy {
namespace {

// Where moving the handle's file pointer by `distance` from `method`'s base would take it.
// A target before the start of the file is ERROR_NEGATIVE_SEEK.
DWORD PointerTarget(const FileObject& file, int64_t distance, DWORD method, int64_t* target) {
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = file.pathOnly ? file.pathPosition : lseek(file.fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat info;
    base = fstat(file.fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  if (base < 0) return Win32ErrorFromErrno(errno, {{ESPIPE, ERROR_INVALID_FUNCTION}});
  if (distance > 0 && base > INT64_MAX - distance) return ERROR_INVALID_PARAMETER;
  *target = base + distance;
  return *target < 0 ? static_cast<DWORD>(ERROR_NEGATIVE_SEEK) : static_cast<DWORD>(ERROR_SUCCESS);
}

DWORD SetPointer(FileObject& file, int64_t target) {
  if (file.pathOnly) {
    file.pathPosition = target;
    return ERROR_SUCCESS;
  }
  if (lseek(file.fd, static_cast<off_t>(target), SEEK_SET) >= 0) return ERROR_SUCCESS;
  return Win32ErrorFromErrno(errno, {{ESPIPE, ERROR_INVALID_FUNCTION}});
}

DWORD SizeOf(const FileObject& file, uint64_t* size) {
  struct stat info;
  if (fstat(file.fd, &info) != 0) return Win32ErrorFromErrno(errno);
  *size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
  return ERROR_SUCCESS;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace hcy

using hcy::Fail;

// A null count is refused rather than followed: Win32 allows it only together with an
// OVERLAPPED, and this layer offers no overlapped I/O.
extern "C" BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                LPOVERLAPPED overlapped) {
  auto stream = hcy::StreamFromHandle(file);
  if (!stream) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || !bytesRead) return Fail(ERROR_INVALID_PARAMETER);
  *bytesRead = 0;
  if (hcy::CallFails(hcy::StreamCallKind(*stream), "ReadFile", HCY_CALLER)) return FALSE;
  if (!buffer && bytesToRead > 0) return Fail(ERROR_NOACCESS);
  DWORD error = stream->Read(buffer, bytesToRead, bytesRead);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

extern "C" BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                                 LPOVERLAPPED overlapped) {
  auto stream = hcy::StreamFromHandle(file);
  if (!stream) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || !bytesWritten) return Fail(ERROR_INVALID_PARAMETER);
  *bytesWritten = 0;
  if (hcy::CallFails(hcy::StreamCallKind(*stream), "WriteFile", HCY_CALLER)) return FALSE;
  if (!buffer && bytesToWrite > 0) return Fail(ERROR_NOACCESS);
  DWORD error = stream->Write(buffer, bytesToWrite, bytesWritten);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

extern "C" BOOL WINAPI FlushFileBuffers(HANDLE file) {
  auto stream = hcy::StreamFromHandle(file);
  if (!stream) return Fail(ERROR_INVALID_HANDLE);
  DWORD error = stream->Flush();
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

extern "C" DWORD WINAPI GetFileType(HANDLE file) {
  auto object = hcy::HandleGetAny(file);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  // A valid handle of a kind without bytes is FILE_TYPE_UNKNOWN with NO_ERROR.
  SetLastError(NO_ERROR);
  auto stream = std::dynamic_pointer_cast<hcy::StreamObject>(object);
  return stream ? stream->FileType() : FILE_TYPE_UNKNOWN;
}

extern "C" BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                                        DWORD moveMethod) {
  auto object = hcy::FileObjectFromHandle(file);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  int64_t target = 0;
  DWORD error = hcy::PointerTarget(*object, distance.QuadPart, moveMethod, &target);
  if (error == ERROR_SUCCESS) error = hcy::SetPointer(*object, target);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (newPosition) newPosition->QuadPart = target;
  return TRUE;
}

extern "C" DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  auto object = hcy::FileObjectFromHandle(file);
  DWORD error = object ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_INVALID_HANDLE);
  if (object && hcy::CallFails(PLATFORM_CALLS_FILE, "SetFilePointer", HCY_CALLER)) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is a signed 32-bit value and the new position must fit
  // the 32-bit result; with one, the two parts form a signed 64-bit distance.
  int64_t move = static_cast<int64_t>(distance);
  if (distanceHigh) {
    move = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                static_cast<uint32_t>(distance));
  }
  int64_t target = 0;
  if (error == ERROR_SUCCESS) error = hcy::PointerTarget(*object, move, moveMethod, &target);
  if (error == ERROR_SUCCESS && !distanceHigh && target > static_cast<int64_t>(0xFFFFFFFFu)) {
    error = ERROR_INVALID_PARAMETER;
  }
  if (error == ERROR_SUCCESS) error = hcy::SetPointer(*object, target);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  DWORD low = static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
  // INVALID_SET_FILE_POINTER is also a valid low part; the cleared last error tells.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

extern "C" BOOL WINAPI SetEndOfFile(HANDLE file) {
  auto object = hcy::FileObjectFromHandle(file);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (hcy::CallFails(PLATFORM_CALLS_FILE, "SetEndOfFile", HCY_CALLER)) return FALSE;
  if (object->isLink || !(object->access & FILE_WRITE_DATA)) return Fail(ERROR_ACCESS_DENIED);
  if (object->isDirectory) return Fail(ERROR_INVALID_FUNCTION);
  off_t position = lseek(object->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(object->fd, position) != 0) return Fail(hcy::Win32ErrorFromErrno(errno));
  return TRUE;
}

extern "C" DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto object = hcy::FileObjectFromHandle(file);
  DWORD error = object ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_INVALID_HANDLE);
  if (object && hcy::CallFails(PLATFORM_CALLS_FILE, "GetFileSize", HCY_CALLER)) return INVALID_FILE_SIZE;
  uint64_t size = 0;
  if (error == ERROR_SUCCESS) error = hcy::SizeOf(*object, &size);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_FILE_SIZE;
  }
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size & 0xFFFFFFFFu);
  // A size whose low part is 0xFFFFFFFF is real; the cleared last error tells it apart.
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}

extern "C" BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto object = hcy::FileObjectFromHandle(file);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t bytes = 0;
  DWORD error = hcy::SizeOf(*object, &bytes);
  if (error != ERROR_SUCCESS) return Fail(error);
  size->QuadPart = static_cast<LONGLONG>(bytes);
  return TRUE;
}

extern "C" BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  auto object = hcy::FileObjectFromHandle(file);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  hcy::FileFacts facts;
  DWORD error = hcy::FileFactsOfDescriptor(object->fd, &facts);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (facts.isLink) {
    // A link to a folder is a directory link, as on Windows.
    struct stat target;
    if (stat(object->hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      facts.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
  }
  info->dwFileAttributes = facts.attributes;
  info->ftCreationTime = facts.creationTime;
  info->ftLastAccessTime = facts.lastAccessTime;
  info->ftLastWriteTime = facts.lastWriteTime;
  info->dwVolumeSerialNumber = facts.volumeSerial;
  info->nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(facts.size & 0xFFFFFFFFu);
  info->nNumberOfLinks = facts.links;
  info->nFileIndexHigh = static_cast<DWORD>(facts.identity.inode >> 32);
  info->nFileIndexLow = static_cast<DWORD>(facts.identity.inode & 0xFFFFFFFFu);
  return TRUE;
}
