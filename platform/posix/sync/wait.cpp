#include "platform/posix/sync/wait.h"

#include <algorithm>

#include "platform/posix/core/handle_table.h"
#include "platform/posix/faults/call_faults.h"

namespace hcy {
namespace {

// Test-clock time between two attempts; Sleep turns it into about a real millisecond.
constexpr DWORD kTestClockSlice = 250;

}  // namespace

DWORD WaitOnTestClock(DWORD milliseconds, const std::function<DWORD()>& attempt) {
  DWORD waited = 0;
  for (;;) {
    DWORD result = attempt();
    if (result != WAIT_TIMEOUT || waited >= milliseconds) return result;
    DWORD slice = std::min(kTestClockSlice, milliseconds - waited);
    Sleep(slice);
    waited += slice;
  }
}

}  // namespace hcy

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  std::shared_ptr<hcy::HandleObject> target = hcy::HandleGetAny(object);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  bool isMutex = target->kind == hcy::HandleKind::Mutex;
  if (isMutex && hcy::CallFails(PLATFORM_CALLS_MUTEX_WAIT, "WaitForSingleObject", HCY_CALLER)) return WAIT_FAILED;
  return target->Wait(milliseconds);
}
