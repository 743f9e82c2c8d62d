#include "platform/posix/faults/call_faults.h"

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

namespace hcy {
namespace {

// Kinds whose calls count from every caller, whatever module is watched: the heap and the
// registry serve the spooler on the monitor's behalf, and those calls belong to the job too.
constexpr DWORD kAnyCallerKinds = PLATFORM_CALLS_ALLOCATION | PLATFORM_CALLS_REGISTRY_WRITE;
constexpr unsigned kKindBits = 32;  // one counter for each bit a kind can have

// The one armed failure, and the counts of every kind of call.
struct Countdown {
  // Set for good by the first arming or count query: until then no test looks, and a hooked
  // call (every WriteFile of a relayed job among them) costs one load of this flag.
  std::atomic<bool> counting{false};
  std::atomic<DWORD> armedKinds{0};     // 0 = nothing armed; stored last when arming
  std::atomic<DWORD> error{ERROR_SUCCESS};
  std::atomic<uint64_t> nth{0};         // of the armed kinds' calls since arming, the one that fails
  std::atomic<bool> everyLater{false};  // the failure stays once it has struck
  std::atomic<uint64_t> armedCalls{0};  // calls of the armed kinds since arming
  std::atomic<const void*> watchedBase{nullptr};  // load address of the watched module
  std::atomic<uint64_t> counts[kKindBits] = {};   // calls of each kind bit since the start
  std::mutex lastLock;
  bool lastFailed = false;
  std::string lastName;
  std::string lastPath;
};

Countdown& State() {
  static Countdown* countdown = new Countdown();  // never destroyed: calls may come during exit
  return *countdown;
}

const void* ModuleBase(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

void RecordFailure(Countdown& state, const char* name, LPCWSTR path) {
  char utf8[1024] = "";
  if (path != nullptr) PlatformWideToUtf8(path, utf8, sizeof utf8);
  std::lock_guard<std::mutex> guard(state.lastLock);
  state.lastFailed = true;
  state.lastName = name;
  state.lastPath = utf8;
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

bool InjectedFailure(DWORD kind, const char* name, const void* caller, LPCWSTR path, DWORD& error) {
  Countdown& state = State();
  if (!state.counting.load(std::memory_order_relaxed)) return false;
  if ((kind & kAnyCallerKinds) == 0) {
    const void* watched = state.watchedBase.load(std::memory_order_relaxed);
    if (watched != nullptr && ModuleBase(caller) != watched) return false;
  }
  state.counts[__builtin_ctz(kind)].fetch_add(1, std::memory_order_relaxed);
  if ((state.armedKinds.load(std::memory_order_acquire) & kind) == 0) return false;
  const uint64_t call = ++state.armedCalls;
  const uint64_t nth = state.nth.load();
  if (call < nth || (call > nth && !state.everyLater.load())) return false;
  RecordFailure(state, name, path);
  error = state.error.load();
  return true;
}

DWORD PathCallKind(LPCWSTR path) {
  // A path shorter than the prefix ends the comparison at its terminator.
  bool pipe = path != nullptr && StartsWithIgnoringAsciiCase(path, "\\\\.\\pipe\\");
  return pipe ? PLATFORM_CALLS_PIPE : PLATFORM_CALLS_FILE;
}

}  // namespace hcy

extern "C" void PlatformTestFailCalls(DWORD kinds, DWORD error, ULONGLONG nth, BOOL andEveryLater) {
  hcy::Countdown& state = hcy::State();
  state.counting.store(true);
  state.armedKinds.store(0, std::memory_order_release);
  if (nth == 0 || kinds == 0) return;
  {
    std::lock_guard<std::mutex> guard(state.lastLock);
    state.lastFailed = false;
    state.lastName.clear();
    state.lastPath.clear();
  }
  state.error = error;
  state.everyLater = andEveryLater != FALSE;
  state.nth = nth;
  state.armedCalls = 0;
  state.armedKinds.store(kinds, std::memory_order_release);
}

extern "C" ULONGLONG PlatformTestCallCount(DWORD kinds) {
  hcy::Countdown& state = hcy::State();
  state.counting.store(true);
  ULONGLONG total = 0;
  for (unsigned bit = 0; bit < hcy::kKindBits; ++bit) {
    if (kinds & (1u << bit)) total += state.counts[bit].load();
  }
  return total;
}

extern "C" BOOL PlatformTestWatchCallsFrom(const void* address) {
  const void* base = hcy::ModuleBase(address);
  hcy::State().watchedBase = base;
  return address == nullptr || base != nullptr;
}

extern "C" BOOL PlatformTestLastFailedCall(char* name, size_t nameCapacity, char* path, size_t pathCapacity) {
  hcy::Countdown& state = hcy::State();
  std::lock_guard<std::mutex> guard(state.lastLock);
  hcy::CopyOut(state.lastName, name, nameCapacity);
  hcy::CopyOut(state.lastPath, path, pathCapacity);
  return state.lastFailed ? TRUE : FALSE;
}
