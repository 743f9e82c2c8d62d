#include "platform/posix/sync/mutex_record.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/posix/files/file_errors.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace hcy {
namespace {

constexpr DWORD kErrorMutantLimitExceeded = 587;

// The process's mappings of named mutex files, by file identity.
struct MappingList {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<MutexMapping>> byFile;
};

MappingList& Mappings() {
  static MappingList* list = new MappingList();  // never destroyed: handles may close during exit
  return *list;
}

// How often the calling thread has taken each mutex it owns and not yet released. The
// pthread mutex keeps the same count; this one tells when the last level is given back, so
// the mapping's pin can be dropped. A thread that ends owning a mutex leaves its pin behind.
thread_local std::unordered_map<const MutexMapping*, uint32_t> t_ownedLevels;

DWORD InitRecord(MutexRecord* record, const std::u16string& objectName, bool named) {
  memset(record, 0, sizeof *record);
  record->magic = kMutexRecordMagic;
  record->version = kMutexRecordVersion;
  record->nameLength = uint32_t(objectName.size());
  memcpy(record->name, objectName.data(), objectName.size() * sizeof(char16_t));
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  int result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (result == 0) result = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  if (result == 0) {
    result = pthread_mutexattr_setpshared(&attributes, named ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  }
  if (result == 0) result = pthread_mutex_init(&record->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return result == 0 ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

bool HoldsObject(const MutexRecord& record, const std::u16string& objectName) {
  return record.magic == kMutexRecordMagic && record.version == kMutexRecordVersion &&
         record.nameLength == objectName.size() &&
         memcmp(record.name, objectName.data(), objectName.size() * sizeof(char16_t)) == 0;
}

std::shared_ptr<MutexMapping> MapFile(int fd, const struct stat& info, DWORD* error) {
  void* memory = mmap(nullptr, sizeof(MutexRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    *error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  auto mapping = std::make_shared<MutexMapping>();
  mapping->record = static_cast<MutexRecord*>(memory);
  mapping->length = sizeof(MutexRecord);
  mapping->named = true;
  mapping->device = info.st_dev;
  mapping->inode = info.st_ino;
  return mapping;
}

// A wait for the mutex until `deadline` on the monotonic clock. ThreadSanitizer's runtime
// does not intercept pthread_mutex_clocklock, so under it the wait announces itself as a
// timed lock of a recursive mutex: otherwise the sanitizer would miss the order the lock
// gives and take the matching unlock for one of an unlocked mutex.
int ClockLock(pthread_mutex_t* mutex, const struct timespec& deadline) {
#if defined(__SANITIZE_THREAD__)
  const unsigned flags = __tsan_mutex_try_lock | __tsan_mutex_write_reentrant;
  __tsan_mutex_pre_lock(mutex, flags);
  int result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  bool locked = result == 0 || result == EOWNERDEAD;
  __tsan_mutex_post_lock(mutex, locked ? flags : flags | __tsan_mutex_try_lock_failed, 0);
  return result;
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

int LockFor(pthread_mutex_t* mutex, DWORD milliseconds) {
  if (milliseconds == 0) return pthread_mutex_trylock(mutex);
  if (milliseconds == INFINITE) return pthread_mutex_lock(mutex);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += time_t(milliseconds / 1000);
  deadline.tv_nsec += long(milliseconds % 1000) * 1'000'000;
  if (deadline.tv_nsec >= 1'000'000'000) {
    deadline.tv_nsec -= 1'000'000'000;
    ++deadline.tv_sec;
  }
  return ClockLock(mutex, deadline);
}

}  // namespace

MutexMapping::~MutexMapping() {
  if (listed) {
    MappingList& list = Mappings();
    std::lock_guard<std::mutex> guard(list.lock);
    auto it = list.byFile.find({device, inode});
    if (it != list.byFile.end() && it->second.expired()) list.byFile.erase(it);
  }
  if (record) munmap(record, length);
}

std::shared_ptr<MutexMapping> MutexMappingPrivate(DWORD* error) {
  void* memory = mmap(nullptr, sizeof(MutexRecord), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  auto mapping = std::make_shared<MutexMapping>();
  mapping->record = static_cast<MutexRecord*>(memory);
  mapping->length = sizeof(MutexRecord);
  *error = InitRecord(mapping->record, std::u16string(), false);
  return *error == ERROR_SUCCESS ? mapping : nullptr;
}

std::shared_ptr<MutexMapping> MutexMappingOf(int fd, const struct stat& info,
                                             const std::u16string& objectName, DWORD* error) {
  if (!S_ISREG(info.st_mode) || info.st_size < off_t(sizeof(MutexRecord))) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  MappingList& list = Mappings();
  std::shared_ptr<MutexMapping> mapping;
  {
    std::lock_guard<std::mutex> guard(list.lock);
    auto slot = list.byFile.try_emplace({info.st_dev, info.st_ino}).first;
    mapping = slot->second.lock();
    if (!mapping) {
      mapping = MapFile(fd, info, error);
      if (mapping && HoldsObject(*mapping->record, objectName)) {
        mapping->listed = true;
        slot->second = mapping;
      } else {
        list.byFile.erase(slot);
      }
    }
  }
  // Checked outside the list's lock: dropping an unlisted mapping unmaps it.
  if (mapping && !HoldsObject(*mapping->record, objectName)) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return mapping;
}

std::shared_ptr<MutexMapping> MutexMappingCreate(int fd, const struct stat& info,
                                                 const std::u16string& objectName, DWORD* error) {
  if (ftruncate(fd, off_t(sizeof(MutexRecord))) != 0) {
    *error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  std::shared_ptr<MutexMapping> mapping = MapFile(fd, info, error);
  if (!mapping) return nullptr;
  *error = InitRecord(mapping->record, objectName, true);
  if (*error != ERROR_SUCCESS) return nullptr;
  MappingList& list = Mappings();
  std::lock_guard<std::mutex> guard(list.lock);
  mapping->listed = true;
  list.byFile[{info.st_dev, info.st_ino}] = mapping;
  return mapping;
}

DWORD MutexAcquire(MutexMapping& mapping, DWORD milliseconds) {
  int result = LockFor(&mapping.record->mutex, milliseconds);
  if (result == EOWNERDEAD) {
    // The owner ended while holding it: this thread owns it now, once, whatever the count
    // of the ended owner was.
    pthread_mutex_consistent(&mapping.record->mutex);
    t_ownedLevels[&mapping] = 1;
    mapping.pinned = mapping.shared_from_this();
    return WAIT_ABANDONED;
  }
  if (result == 0) {
    if (t_ownedLevels[&mapping]++ == 0) mapping.pinned = mapping.shared_from_this();
    return WAIT_OBJECT_0;
  }
  if (result == EBUSY || result == ETIMEDOUT) return WAIT_TIMEOUT;
  SetLastError(result == EAGAIN ? kErrorMutantLimitExceeded : ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

DWORD MutexRelease(MutexMapping& mapping) {
  auto levels = t_ownedLevels.find(&mapping);
  if (levels == t_ownedLevels.end()) return ERROR_NOT_OWNER;
  // The pin is only touched by the owning thread; it is taken out before the mutex is
  // given up and dropped after, when the mapping may go with it.
  std::shared_ptr<MutexMapping> unpinned;
  if (levels->second == 1) unpinned = std::move(mapping.pinned);
  int result = pthread_mutex_unlock(&mapping.record->mutex);
  if (result != 0) {
    if (unpinned) mapping.pinned = std::move(unpinned);
    return ERROR_NOT_OWNER;
  }
  if (--levels->second == 0) t_ownedLevels.erase(levels);
  return ERROR_SUCCESS;
}

}  // namespace hcy
