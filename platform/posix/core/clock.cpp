// Time: the calendar clocks, the tick count, the performance counter and Sleep, on the
// real clocks or on the process-wide test clock.
//
// The test clock stands still until Sleep or PlatformTestAdvanceClock moves it. Sleep moves
// it by the full amount at once and then sleeps 1/250 of it for real (at least a yield), so
// a deadline polled in steps runs quickly while a real child process still gets time to
// act. The tick count and the counter go on from where they stood when the test clock was
// set, so neither runs backwards then.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/platform_test.h"

namespace {

constexpr int64_t kTicksPerMillisecond = 10'000;  // a tick is 100 ns, the FILETIME unit
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;  // 1970-01-01 since 1601-01-01
constexpr int64_t kDefaultFrequency = kTicksPerSecond;
constexpr DWORD kRealSleepDivisor = 250;

struct TestClock {
  std::mutex lock;
  bool active = false;
  int64_t localStart = 0;    // local time when set, ticks since 1601
  int64_t utcOffset = 0;     // local minus UTC, ticks
  uint64_t advanced = 0;     // ticks moved since set
  uint64_t tickStartMs = 0;  // GetTickCount64 when set
  int64_t counterStart = 0;  // counter ticks (100 ns) when set
};

TestClock& Clock() {
  static TestClock* clock = new TestClock();
  return *clock;
}

std::atomic<int64_t> g_frequency{kDefaultFrequency};

// ticks * frequency / kTicksPerSecond without a wider integer (a 32-bit build has none):
// both factors are split at kTicksPerSecond, so only a result that itself overflows does.
int64_t ScaleTicks(int64_t ticks, int64_t frequency) {
  const int64_t whole = ticks / kTicksPerSecond, rest = ticks % kTicksPerSecond;
  const int64_t perTick = frequency / kTicksPerSecond, fraction = frequency % kTicksPerSecond;
  return whole * frequency + rest * perTick + rest * fraction / kTicksPerSecond;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int64_t* month, int64_t* day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t TicksFromSystemTime(const SYSTEMTIME& time) {
  int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay);
  int64_t seconds = days * 86'400 + time.wHour * 3'600 + time.wMinute * 60 + time.wSecond;
  return kUnixEpochTicks + seconds * kTicksPerSecond + time.wMilliseconds * kTicksPerMillisecond;
}

SYSTEMTIME SystemTimeFromTicks(int64_t ticks) {
  int64_t unixTicks = ticks - kUnixEpochTicks;
  int64_t days = unixTicks / kTicksPerDay;
  int64_t ofDay = unixTicks % kTicksPerDay;
  if (ofDay < 0) {
    ofDay += kTicksPerDay;
    --days;
  }
  int64_t year, month, day;
  CivilFromDays(days, &year, &month, &day);
  int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (weekday < 0) weekday += 7;
  SYSTEMTIME out;
  out.wYear = static_cast<WORD>(year);
  out.wMonth = static_cast<WORD>(month);
  out.wDayOfWeek = static_cast<WORD>(weekday);
  out.wDay = static_cast<WORD>(day);
  out.wHour = static_cast<WORD>(ofDay / (3'600 * kTicksPerSecond));
  out.wMinute = static_cast<WORD>(ofDay / (60 * kTicksPerSecond) % 60);
  out.wSecond = static_cast<WORD>(ofDay / kTicksPerSecond % 60);
  out.wMilliseconds = static_cast<WORD>(ofDay / kTicksPerMillisecond % 1'000);
  return out;
}

struct timespec Now(clockid_t id) {
  struct timespec now;
  clock_gettime(id, &now);
  return now;
}

int64_t RealUtcTicks() {
  struct timespec now = Now(CLOCK_REALTIME);
  return kUnixEpochTicks + now.tv_sec * kTicksPerSecond + now.tv_nsec / 100;
}

int64_t RealMonotonicTicks() {
  struct timespec now = Now(CLOCK_MONOTONIC);
  return now.tv_sec * kTicksPerSecond + now.tv_nsec / 100;
}

SYSTEMTIME RealLocalTime() {
  struct timespec now = Now(CLOCK_REALTIME);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  SYSTEMTIME out;
  out.wYear = static_cast<WORD>(local.tm_year + 1900);
  out.wMonth = static_cast<WORD>(local.tm_mon + 1);
  out.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  out.wDay = static_cast<WORD>(local.tm_mday);
  out.wHour = static_cast<WORD>(local.tm_hour);
  out.wMinute = static_cast<WORD>(local.tm_min);
  out.wSecond = static_cast<WORD>(local.tm_sec);
  out.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1'000'000);
  return out;
}

// Callers hold clock.lock.
uint64_t TickCountLocked(const TestClock& clock) {
  if (clock.active) return clock.tickStartMs + clock.advanced / kTicksPerMillisecond;
  return static_cast<uint64_t>(RealMonotonicTicks() / kTicksPerMillisecond);
}

int64_t CounterTicksLocked(const TestClock& clock) {
  if (clock.active) return clock.counterStart + static_cast<int64_t>(clock.advanced);
  return RealMonotonicTicks();
}

void RealSleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  struct timespec wait;
  wait.tv_sec = milliseconds / 1'000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1'000) * 1'000'000;
  while (nanosleep(&wait, &wait) != 0) {
  }
}

}  // namespace

extern "C" void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) RealSleep(1'000'000);
  }
  bool testClock;
  {
    TestClock& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    testClock = clock.active;
    if (testClock) clock.advanced += static_cast<uint64_t>(milliseconds) * kTicksPerMillisecond;
  }
  RealSleep(testClock ? milliseconds / kRealSleepDivisor : milliseconds);
}

extern "C" ULONGLONG WINAPI GetTickCount64(void) {
  TestClock& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  return TickCountLocked(clock);
}

extern "C" DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

extern "C" void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
  int64_t ticks;
  {
    TestClock& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    ticks = clock.active ? clock.localStart + static_cast<int64_t>(clock.advanced) - clock.utcOffset : RealUtcTicks();
  }
  time->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  time->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

extern "C" void WINAPI GetSystemTime(LPSYSTEMTIME time) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  *time = SystemTimeFromTicks(static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime));
}

extern "C" void WINAPI GetLocalTime(LPSYSTEMTIME time) {
  {
    TestClock& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    if (clock.active) {
      *time = SystemTimeFromTicks(clock.localStart + static_cast<int64_t>(clock.advanced));
      return;
    }
  }
  *time = RealLocalTime();
}

extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  frequency->QuadPart = g_frequency.load();
  return frequency->QuadPart != 0 ? TRUE : FALSE;
}

// Counts in the reported frequency, so (difference / frequency) is exact elapsed time.
extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  int64_t frequency = g_frequency.load();
  if (frequency == 0) {
    count->QuadPart = 0;
    return FALSE;
  }
  int64_t ticks;
  {
    TestClock& clock = Clock();
    std::lock_guard<std::mutex> guard(clock.lock);
    ticks = CounterTicksLocked(clock);
  }
  count->QuadPart = ScaleTicks(ticks, frequency);
  return TRUE;
}

extern "C" void PlatformTestSetClock(const SYSTEMTIME* localTime, LONG utcOffsetMinutes) {
  SYSTEMTIME start = localTime ? *localTime : RealLocalTime();
  TestClock& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  clock.tickStartMs = TickCountLocked(clock);
  clock.counterStart = CounterTicksLocked(clock);
  clock.localStart = TicksFromSystemTime(start);
  clock.utcOffset = static_cast<int64_t>(utcOffsetMinutes) * 60 * kTicksPerSecond;
  clock.advanced = 0;
  clock.active = true;
}

extern "C" void PlatformTestAdvanceClock(ULONGLONG milliseconds) {
  TestClock& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  if (clock.active) clock.advanced += milliseconds * kTicksPerMillisecond;
}

extern "C" void PlatformTestClearClock(void) {
  TestClock& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  clock.active = false;
}

extern "C" BOOL PlatformTestClockActive(void) {
  TestClock& clock = Clock();
  std::lock_guard<std::mutex> guard(clock.lock);
  return clock.active ? TRUE : FALSE;
}

extern "C" void PlatformTestSetCounterFrequency(LONGLONG frequency) {
  g_frequency = frequency < 0 ? kDefaultFrequency : frequency;
}
