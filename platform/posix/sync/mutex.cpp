// Mutex handles: CreateMutexW, OpenMutexW, ReleaseMutex and the mutex side of
// WaitForSingleObject.
//
// Ownership belongs to a thread, not to a handle: every handle of this process to one mutex
// shares one mapping of it (mutex_record.h), and the pthread mutex in it counts the owning
// thread's levels. Closing a handle gives up no ownership; a thread that ends owning the
// mutex leaves it abandoned, and the next waiter gets WAIT_ABANDONED.
#include <memory>
#include <string>

#include "platform/platform_test.h"
#include "platform/posix/core/handle_table.h"
#include "platform/posix/faults/call_faults.h"
#include "platform/posix/sync/mutex_file.h"
#include "platform/posix/sync/wait.h"

namespace hcy {
namespace {

// The mutex type's mapping of generic rights.
constexpr DWORD kMutexQueryState = 0x0001u;
constexpr DWORD kMutexRead = STANDARD_RIGHTS_READ | kMutexQueryState;
constexpr DWORD kMutexWrite = STANDARD_RIGHTS_WRITE;
constexpr DWORD kMutexExecute = READ_CONTROL | SYNCHRONIZE;

struct MutexObject final : HandleObject {
  MutexObject() : HandleObject(HandleKind::Mutex) {}

  // Ends this handle's hold on a named mutex's file. The mapping stays with the object,
  // which a wait in progress on another thread may still use.
  DWORD Close() override {
    NamedObjectFileRelease(&file);
    return ERROR_SUCCESS;
  }

  // A wait without a time-out blocks for real also on the test clock: it ends only when
  // the mutex is given up, whatever the clock says.
  DWORD Wait(DWORD milliseconds) override {
    if ((access & SYNCHRONIZE) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return WAIT_FAILED;
    }
    MutexMapping& target = *file.mapping;
    if (milliseconds != 0 && milliseconds != INFINITE && PlatformTestClockActive()) {
      return WaitOnTestClock(milliseconds, [&target] { return MutexAcquire(target, 0); });
    }
    return MutexAcquire(target, milliseconds);
  }

  MutexFileHold file;  // for an unnamed mutex only the mapping is set
  DWORD access = 0;    // granted rights, generic rights mapped
};

DWORD MapAccess(DWORD desired) {
  DWORD access = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (desired & GENERIC_READ) access |= kMutexRead;
  if (desired & GENERIC_WRITE) access |= kMutexWrite;
  if (desired & GENERIC_EXECUTE) access |= kMutexExecute;
  if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= MUTEX_ALL_ACCESS;
  return access & MUTEX_ALL_ACCESS;
}

// Puts a mutex into the handle table; on a full table the hold ends again (an ownership
// taken for it is given back first, as the caller never gets a handle to give it back).
HANDLE InsertMutex(MutexFileHold hold, DWORD access, bool owned) {
  auto object = std::make_shared<MutexObject>();
  object->file = std::move(hold);
  object->access = access;
  HANDLE handle = HandleInsert(object);
  if (!handle) {
    if (owned) MutexRelease(*object->file.mapping);
    object->Close();
  }
  return handle;
}

}  // namespace
}  // namespace hcy

// The security attributes' descriptor is not applied: a named mutex's file is always
// readable and writable by its creator alone (and by root). Handles are not inherited by
// child processes, so bInheritHandle has no effect.
extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name) {
  (void)security;
  hcy::MutexFileHold hold;
  DWORD error = ERROR_SUCCESS;
  if (!name || !*name) {
    hold.mapping = hcy::MutexMappingPrivate(&error);
    if (hold.mapping && initialOwner) hcy::MutexAcquire(*hold.mapping, 0);
    hold.created = true;
  } else {
    hcy::MutexName parsed;
    error = hcy::ParseMutexName(name, &parsed);
    if (error == ERROR_SUCCESS) error = hcy::MutexFileOpen(parsed, true, initialOwner != FALSE, &hold);
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  bool created = hold.created;
  HANDLE handle = hcy::InsertMutex(std::move(hold), MUTEX_ALL_ACCESS, created && initialOwner);
  if (handle) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

// Handles are not inherited by child processes, so inheritHandle has no effect.
extern "C" HANDLE WINAPI OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  (void)inheritHandle;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (hcy::CallFails(PLATFORM_CALLS_MUTEX_OPEN, "OpenMutexW", HCY_CALLER, name)) return nullptr;
  hcy::MutexName parsed;
  DWORD error = hcy::ParseMutexName(name, &parsed);
  hcy::MutexFileHold hold;
  if (error == ERROR_SUCCESS) error = hcy::MutexFileOpen(parsed, false, false, &hold);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return hcy::InsertMutex(std::move(hold), hcy::MapAccess(desiredAccess), false);
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  auto object = hcy::HandleGetAs<hcy::MutexObject>(mutex, hcy::HandleKind::Mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (hcy::CallFails(PLATFORM_CALLS_MUTEX_WAIT, "ReleaseMutex", HCY_CALLER)) return FALSE;
  DWORD error = hcy::MutexRelease(*object->file.mapping);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
