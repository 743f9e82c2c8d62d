// Waits on handles. WaitForSingleObject hands the wait to the object behind the handle
// (HandleObject::Wait); objects that wait with a time-out share the test-clock form here.
#pragma once

#include <functional>

#include "platform/platform.h"

namespace hcy {

// A wait of `milliseconds` (neither 0 nor INFINITE) on the test clock. `attempt` tries once
// without waiting and returns WAIT_TIMEOUT while the object is not signalled, otherwise the
// wait's result. Between attempts Sleep moves the test clock by a slice and really sleeps a
// scaled-down part of it, so the test clock advances by the time waited (by the whole
// time-out when it runs out) and a real process on the other side still gets real time.
DWORD WaitOnTestClock(DWORD milliseconds, const std::function<DWORD()>& attempt);

}  // namespace hcy
