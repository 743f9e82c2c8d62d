// Opening files: the work behind CreateFileW for names that map to host paths.
#pragma once

#include <string>

#include "platform/posix/files/file_targets.h"

namespace hcy {

// `access` with its generic rights replaced by the file rights they stand for.
DWORD ExpandFileAccess(DWORD access);

// Opens or creates `hostPath` as CreateFileW does a drive path: dispositions, access
// rights, attributes, FILE_FLAG_DELETE_ON_CLOSE, FILE_FLAG_BACKUP_SEMANTICS,
// FILE_FLAG_OPEN_REPARSE_POINT and share modes, with the same results and last errors.
// `request.name` is not used. For openers whose target is a host file or device.
HANDLE CreateFileOnHostPath(const std::string& hostPath, const CreateFileRequest& request);

}  // namespace hcy
