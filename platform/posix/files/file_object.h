// The object behind a file handle (HandleKind::File), for the modules of the layer that
// work on open files (security descriptors, comm state of character devices).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/posix/devices/comm_handle_state.h"
#include "platform/posix/files/file_stream.h"
#include "platform/posix/files/share_mode.h"

namespace hcy {

struct FileObject final : StreamObject {
  FileObject() : StreamObject(HandleKind::File) {}
  ~FileObject() override;

  DWORD Read(void* buffer, DWORD size, DWORD* done) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done) override;
  DWORD Flush() override;
  DWORD FileType() const override;
  // Deletes the file if it was opened for deletion on close and this is the process's last
  // handle to it, closes the descriptor and ends the handle's share-mode record.
  DWORD Close() override;

  // The host descriptor: open for the data access the handle has, or an O_PATH descriptor
  // for a handle without data access and for a symbolic link opened itself.
  int fd = -1;
  DWORD access = 0;          // granted rights, generic rights expanded
  bool appendOnly = false;   // FILE_APPEND_DATA without FILE_WRITE_DATA: writes go to the end
  bool isLink = false;       // FILE_FLAG_OPEN_REPARSE_POINT on a symbolic link: the link itself
  bool isDirectory = false;
  bool isCharDevice = false;
  bool isPipe = false;
  // An O_PATH descriptor cannot seek; the handle's file pointer is kept here instead.
  bool pathOnly = false;
  int64_t pathPosition = 0;
  FileIdentity identity;
  std::string hostPath;      // the host path the handle was opened by
  ShareRecord share;
  CommHandleState comm;      // comm time-outs and settings of a character device
};

// The file object behind `file`, or null when it is no open file handle.
std::shared_ptr<FileObject> FileObjectFromHandle(HANDLE file);

// The host descriptor behind a file handle (see FileObject::fd), or -1 when `file` is no
// open file handle. The descriptor stays owned by the handle.
int FileHostDescriptor(HANDLE file);

}  // namespace hcy
