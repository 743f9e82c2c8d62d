#include "platform/posix/faults/call_faults.h"

#include <dlfcn.h>
#include <string.h>

#include <iterator>
#include <mutex>
#include <string>

namespace hcy {

std::atomic<bool> g_callFaultsArmed{false};

namespace {

struct CallFaults {
  std::atomic<DWORD> kinds{0};
  std::atomic<DWORD> error{ERROR_SUCCESS};
  std::atomic<uint64_t> armedCalls{0};  // calls of the armed kinds while armed
  std::atomic<uint64_t> failAt{0};      // value of armedCalls that fails; 0 = none
  std::atomic<bool> everyLater{false};
  std::atomic<const void*> watchedBase{nullptr};  // load address of the watched module
  std::atomic<uint64_t> counts[5] = {};           // calls of each kind bit while armed
  std::mutex lastLock;
  bool lastFailed = false;
  std::string lastName;
  std::string lastPath;
};

CallFaults& Faults() {
  static CallFaults* faults = new CallFaults();  // never destroyed: calls may come during exit
  return *faults;
}

const DWORD kKinds[] = {PLATFORM_CALLS_FILE, PLATFORM_CALLS_PIPE, PLATFORM_CALLS_MUTEX_OPEN, PLATFORM_CALLS_MUTEX_WAIT,
                        PLATFORM_CALLS_THREAD_TOKEN};

size_t KindIndex(DWORD kind) {
  size_t index = 0;
  while (index + 1 < std::size(kKinds) && kKinds[index] != kind) ++index;
  return index;
}

const void* ModuleBase(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

void Record(CallFaults& faults, const char* name, LPCWSTR path) {
  char utf8[1024] = "";
  if (path != nullptr) PlatformWideToUtf8(path, utf8, sizeof utf8);
  std::lock_guard<std::mutex> guard(faults.lastLock);
  faults.lastFailed = true;
  faults.lastName = name;
  faults.lastPath = utf8;
}

void CopyOut(const std::string& text, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

bool StartsWithIgnoringAsciiCase(LPCWSTR text, const char* lower) {
  for (; *lower != '\0'; ++text, ++lower) {
    WCHAR c = *text;
    if (c >= u'A' && c <= u'Z') c = static_cast<WCHAR>(c - u'A' + u'a');
    if (c != static_cast<WCHAR>(*lower)) return false;
  }
  return true;
}

}  // namespace

bool CallFailsArmed(DWORD kind, const char* name, LPCWSTR path, const void* caller) {
  CallFaults& faults = Faults();
  const void* watched = faults.watchedBase.load();
  if (watched != nullptr && ModuleBase(caller) != watched) return false;
  ++faults.counts[KindIndex(kind)];
  if ((faults.kinds.load() & kind) == 0) return false;
  uint64_t call = ++faults.armedCalls;
  uint64_t failAt = faults.failAt.load();
  if (failAt == 0 || call < failAt || (call > failAt && !faults.everyLater.load())) return false;
  Record(faults, name, path);
  SetLastError(faults.error.load());
  return true;
}

DWORD PathCallKind(LPCWSTR path) {
  // A path shorter than the prefix ends the comparison at its terminator.
  bool pipe = path != nullptr && StartsWithIgnoringAsciiCase(path, "\\\\.\\pipe\\");
  return pipe ? PLATFORM_CALLS_PIPE : PLATFORM_CALLS_FILE;
}

}  // namespace hcy

extern "C" void PlatformTestFailCalls(DWORD kinds, DWORD error, ULONGLONG nth, BOOL andEveryLater) {
  hcy::CallFaults& faults = hcy::Faults();
  hcy::g_callFaultsArmed = false;
  if (nth == 0 || kinds == 0) {
    faults.failAt = 0;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(faults.lastLock);
    faults.lastFailed = false;
    faults.lastName.clear();
    faults.lastPath.clear();
  }
  faults.kinds = kinds;
  faults.error = error;
  faults.everyLater = andEveryLater != FALSE;
  faults.failAt = faults.armedCalls.load() + nth;
  hcy::g_callFaultsArmed = true;
}

extern "C" ULONGLONG PlatformTestCallCount(DWORD kinds) {
  hcy::CallFaults& faults = hcy::Faults();
  ULONGLONG total = 0;
  for (size_t i = 0; i < std::size(hcy::kKinds); ++i) {
    if (kinds & hcy::kKinds[i]) total += faults.counts[i].load();
  }
  return total;
}

extern "C" BOOL PlatformTestWatchCallsFrom(const void* address) {
  const void* base = hcy::ModuleBase(address);
  hcy::Faults().watchedBase = base;
  return address == nullptr || base != nullptr;
}

extern "C" BOOL PlatformTestLastFailedCall(char* name, size_t nameCapacity, char* path, size_t pathCapacity) {
  hcy::CallFaults& faults = hcy::Faults();
  std::lock_guard<std::mutex> guard(faults.lastLock);
  hcy::CopyOut(faults.lastName, name, nameCapacity);
  hcy::CopyOut(faults.lastPath, path, pathCapacity);
  return faults.lastFailed ? TRUE : FALSE;
}
