// Critical sections: a recursive pthread mutex kept in the caller's opaque storage, so the
// owning thread may enter again and must leave as often as it entered.
#include <pthread.h>

#include <new>

#include "platform/platform.h"

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque), "the mutex fits the section");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "the section aligns the mutex");

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

DWORD InitializeRecursive(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  int result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (result == 0) result = pthread_mutex_init(new (section->opaque) pthread_mutex_t, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return result == 0 ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

// The spin count is ignored; its high bit (create the wait event in advance) is moot
// because a mutex needs no allocation when it is contended.
extern "C" BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  (void)spinCount;
  DWORD error = InitializeRecursive(section);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) { InitializeRecursive(section); }

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(MutexOf(section)); }

extern "C" BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(MutexOf(section)) == 0 ? TRUE : FALSE;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(MutexOf(section)); }

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(MutexOf(section)); }
