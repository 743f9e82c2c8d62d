// The memory of a mutex and how this process takes and gives it.
//
// A mutex is a robust, recursive pthread mutex in a MutexRecord: for a named mutex the
// record is the content of its file, mapped shared by every process that has it open; for
// an unnamed one it is private memory of this process. The pthread mutex carries the
// ownership: one owning thread, a recursion count, and the kernel's robust list, which hands
// the mutex to the next waiter as abandoned when the owning thread or process ends.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/platform.h"

namespace hcy {

constexpr uint32_t kMutexRecordMagic = 0x5854'4D48;  // "HMTX"
constexpr uint32_t kMutexRecordVersion = 1;

struct MutexRecord {
  uint32_t magic;
  uint32_t version;
  uint32_t nameLength;          // UTF-16 units of the object name; 0 when unnamed
  char16_t name[MAX_PATH + 1];  // the object name, for telling a hash collision apart
  pthread_mutex_t mutex;
};

// A record as this process maps it. The process maps each named mutex's file once: every
// handle to it shares the mapping (see MutexMappingOf).
//
// While a thread of this process owns the mutex the mapping keeps itself alive (`pinned`),
// also after the last handle closed: the owning thread's robust list points into it, and
// the kernel walks that list when the thread ends to mark the mutex abandoned. A thread
// that ends owning it leaves the mapping pinned until another thread of this process takes
// the abandoned mutex and releases it, or until the process ends.
struct MutexMapping : std::enable_shared_from_this<MutexMapping> {
  MutexMapping() = default;
  ~MutexMapping();
  MutexMapping(const MutexMapping&) = delete;
  MutexMapping& operator=(const MutexMapping&) = delete;

  MutexRecord* record = nullptr;
  size_t length = 0;     // bytes mapped
  bool named = false;    // a file's mapping, listed by file identity
  bool listed = false;   // present in the process's list of mappings
  dev_t device = 0;
  ino_t inode = 0;
  std::shared_ptr<MutexMapping> pinned;  // set by the owning thread while it owns the mutex
};

// A new unnamed mutex in private memory, or null (error in *error).
std::shared_ptr<MutexMapping> MutexMappingPrivate(DWORD* error);

// The process's mapping of the mutex file open on `fd` (identity from `info`): the existing
// one, or a new shared mapping that is checked to hold a mutex record of `objectName`.
// Null with *error set: ERROR_INVALID_HANDLE when the file holds something else.
std::shared_ptr<MutexMapping> MutexMappingOf(int fd, const struct stat& info,
                                             const std::u16string& objectName, DWORD* error);

// Sizes a freshly created, not yet named file open on `fd`, maps it, fills it with an unowned
// process-shared mutex of `objectName` and lists the mapping under the file's identity, so a
// handle opened by name once the file is named finds this same mapping. Null with *error set.
std::shared_ptr<MutexMapping> MutexMappingCreate(int fd, const struct stat& info,
                                                 const std::u16string& objectName, DWORD* error);

// One attempt to take the mutex for the calling thread, waiting up to `milliseconds` of
// real time (0: no wait, INFINITE: no limit). WAIT_OBJECT_0 (also when the thread owns it
// already: the count goes up), WAIT_ABANDONED (taken from an owner that ended: the count
// is then 1), WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
DWORD MutexAcquire(MutexMapping& mapping, DWORD milliseconds);

// Gives up one level of the calling thread's ownership. 0, or ERROR_NOT_OWNER when the
// thread does not own the mutex.
DWORD MutexRelease(MutexMapping& mapping);

}  // namespace hcy
