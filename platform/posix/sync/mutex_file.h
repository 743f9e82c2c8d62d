// The files of named mutexes: <root>/objects/Global/<file name> (named_object_file.h: how
// they are made, held and removed). The file's content is the mutex's record, mapped shared
// by every process that has the mutex open. Other accounts are refused by the file's mode.
#pragma once

#include <memory>

#include "platform/posix/core/named_object_file.h"
#include "platform/posix/sync/mutex_name.h"
#include "platform/posix/sync/mutex_record.h"

namespace hcy {

// A handle's hold on its mutex; ended by NamedObjectFileRelease.
struct MutexFileHold : NamedObjectFile {
  std::shared_ptr<MutexMapping> mapping;
};

// Opens the mutex of `name`, or with `create` makes it when there is none, owned by the
// calling thread when `initialOwner`, before it has its name. 0 or a Win32 error as
// NamedObjectFileOpen says (ERROR_ACCESS_DENIED: another account's mutex).
DWORD MutexFileOpen(const MutexName& name, bool create, bool initialOwner, MutexFileHold* hold);

}  // namespace hcy
