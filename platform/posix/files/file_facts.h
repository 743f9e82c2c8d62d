// What Win32 reports about a file (attributes, times, size, identity), read from the host.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/files/share_mode.h"

namespace hcy {

struct FileFacts {
  DWORD attributes = 0;
  FILETIME creationTime = {};
  FILETIME lastAccessTime = {};
  FILETIME lastWriteTime = {};
  uint64_t size = 0;
  DWORD volumeSerial = 0;
  FileIdentity identity;
  DWORD links = 0;
  bool isDirectory = false;
  bool isLink = false;
  bool isCharDevice = false;
  bool isPipe = false;
};

// Facts of the object `fd` refers to (also an O_PATH descriptor of a symbolic link). Returns
// a Win32 error code.
DWORD FileFactsOfDescriptor(int fd, FileFacts* facts);
// Facts of the object `hostPath` names; with `followLink` false a symbolic link is reported
// itself (FILE_ATTRIBUTE_REPARSE_POINT, plus FILE_ATTRIBUTE_DIRECTORY when it leads to a
// folder). Returns a Win32 error code; a missing object gives ERROR_FILE_NOT_FOUND.
DWORD FileFactsOfPath(const std::string& hostPath, bool followLink, FileFacts* facts);

// Whether Win32 would call the object read-only: no write permission for its owner.
// Folders are never read-only in this sense.
bool IsReadOnlyMode(unsigned mode);

// The error for a host path that names nothing: ERROR_FILE_NOT_FOUND when its folder
// exists, ERROR_PATH_NOT_FOUND when the folder is missing too.
DWORD MissingFileError(const std::string& hostPath);

}  // namespace hcy
