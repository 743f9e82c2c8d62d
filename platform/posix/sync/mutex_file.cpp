#include "platform/posix/sync/mutex_file.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/posix/files/file_errors.h"

namespace hcy {
namespace {

// What the kind's steps need of one open.
struct MutexOpen {
  const MutexName* name;
  bool initialOwner;
  MutexFileHold* hold;
};

DWORD AttachMutex(int fd, const struct stat& info, void* context) {
  MutexOpen& open = *static_cast<MutexOpen*>(context);
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<MutexMapping> mapping = MutexMappingOf(fd, info, open.name->object, &error);
  if (!mapping) return error;
  open.hold->mapping = std::move(mapping);
  return ERROR_SUCCESS;
}

// Writes the record and, when asked, takes the mutex before anyone can reach it by name.
DWORD FillMutex(int fd, void* context) {
  MutexOpen& open = *static_cast<MutexOpen*>(context);
  struct stat info;
  if (fstat(fd, &info) != 0) return Win32ErrorFromErrno(errno);
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<MutexMapping> mapping = MutexMappingCreate(fd, info, open.name->object, &error);
  if (!mapping) return error;
  if (open.initialOwner) MutexAcquire(*mapping, 0);
  open.hold->mapping = std::move(mapping);
  return ERROR_SUCCESS;
}

void DiscardMutex(void* context) {
  MutexOpen& open = *static_cast<MutexOpen*>(context);
  if (open.initialOwner) MutexRelease(*open.hold->mapping);
  open.hold->mapping.reset();
}

constexpr NamedObjectKind kMutexKind = {".new-", false, AttachMutex, FillMutex, DiscardMutex};

}  // namespace

DWORD MutexFileOpen(const MutexName& name, bool create, bool initialOwner, MutexFileHold* hold) {
  MutexOpen open = {&name, initialOwner, hold};
  return NamedObjectFileOpen(MutexFolder(), name.fileName, create, kMutexKind, &open, hold);
}

}  // namespace hcy
