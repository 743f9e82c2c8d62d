// Handles that carry bytes: files, character devices, pipe ends. ReadFile, WriteFile,
// FlushFileBuffers and GetFileType work on every handle whose object derives from
// StreamObject, whatever module made it.
#pragma once

#include <memory>

#include "platform/posix/core/handle_table.h"

namespace hcy {

struct StreamObject : HandleObject {
  explicit StreamObject(HandleKind k) : HandleObject(k) {}
  // Each returns a Win32 error code. *done receives the bytes moved, also when the call
  // fails part-way. Write moves all `size` bytes unless it fails.
  virtual DWORD Read(void* buffer, DWORD size, DWORD* done) = 0;
  virtual DWORD Write(const void* buffer, DWORD size, DWORD* done) = 0;
  virtual DWORD Flush() { return ERROR_INVALID_FUNCTION; }
  // FILE_TYPE_DISK, FILE_TYPE_CHAR or FILE_TYPE_PIPE.
  virtual DWORD FileType() const = 0;
};

// The stream behind an open handle, or null when the handle is not open or carries no bytes.
std::shared_ptr<StreamObject> StreamFromHandle(HANDLE handle);

}  // namespace hcy
