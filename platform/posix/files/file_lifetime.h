// The process's count of open handles per file, which decides when a file opened with
// FILE_FLAG_DELETE_ON_CLOSE is removed: when the process's last handle to it closes.
#pragma once

#include <string>

#include "platform/posix/files/share_mode.h"

namespace hcy {

// Counts one more handle to `file`, opened by `hostPath`; with `deleteOnClose` the file is
// to be removed when its last handle closes.
void FileLifetimeOpened(const FileIdentity& file, const std::string& hostPath, bool deleteOnClose);

// Counts one handle fewer. When it was the last and some handle asked for deletion, the
// file is removed, provided the path still names that same file.
void FileLifetimeClosed(const FileIdentity& file);

}  // namespace hcy
