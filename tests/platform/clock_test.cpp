// The calendar clocks, tick count and performance counter on the test clock, and Sleep.
#include <gtest/gtest.h>
#include <time.h>

#include <thread>
#include <vector>

#include "platform/platform_test.h"

namespace {

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME t = {};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wMilliseconds = ms;
  return t;
}

void ExpectTime(const SYSTEMTIME& actual, const SYSTEMTIME& expected, WORD dayOfWeek) {
  EXPECT_EQ(actual.wYear, expected.wYear);
  EXPECT_EQ(actual.wMonth, expected.wMonth);
  EXPECT_EQ(actual.wDay, expected.wDay);
  EXPECT_EQ(actual.wDayOfWeek, dayOfWeek);
  EXPECT_EQ(actual.wHour, expected.wHour);
  EXPECT_EQ(actual.wMinute, expected.wMinute);
  EXPECT_EQ(actual.wSecond, expected.wSecond);
  EXPECT_EQ(actual.wMilliseconds, expected.wMilliseconds);
}

LONGLONG Counter() {
  LARGE_INTEGER count;
  EXPECT_TRUE(QueryPerformanceCounter(&count));
  return count.QuadPart;
}

ULONGLONG FileTimeValue(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PlatformTestClearClock();
    PlatformTestSetCounterFrequency(-1);
  }
};

TEST_F(ClockTest, TheTestClockStandsStillUntilSleepMovesIt) {
  SYSTEMTIME start = Time(2026, 12, 22, 23, 59, 59, 500);
  PlatformTestSetClock(&start, 60);
  EXPECT_TRUE(PlatformTestClockActive());
  SYSTEMTIME now;
  GetLocalTime(&now);
  ExpectTime(now, start, 2);  // a Tuesday
  GetLocalTime(&now);
  ExpectTime(now, start, 2);

  Sleep(700);
  GetLocalTime(&now);
  ExpectTime(now, Time(2026, 12, 23, 0, 0, 0, 200), 3);
  GetSystemTime(&now);  // local = UTC + 60 minutes
  ExpectTime(now, Time(2026, 12, 22, 23, 0, 0, 200), 2);
}

TEST_F(ClockTest, SystemTimeIsTheSameInstantShiftedByTheOffset) {
  SYSTEMTIME start = Time(2026, 12, 22, 23, 59, 59, 500);
  PlatformTestSetClock(&start, 60);
  FILETIME utc;
  GetSystemTimeAsFileTime(&utc);
  // 2026-12-22 22:59:59.5 UTC in 100 ns units since 1601: 1797980399 s after 1970.
  EXPECT_EQ(FileTimeValue(utc), 134424539995000000ull);

  SYSTEMTIME midnight = Time(2026, 1, 1, 0, 30, 0, 0);
  PlatformTestSetClock(&midnight, 120);
  SYSTEMTIME now;
  GetSystemTime(&now);
  ExpectTime(now, Time(2025, 12, 31, 22, 30, 0, 0), 3);
  PlatformTestSetClock(&midnight, -300);
  GetSystemTime(&now);
  ExpectTime(now, Time(2026, 1, 1, 5, 30, 0, 0), 4);
}

struct CalendarCase {
  SYSTEMTIME start;
  ULONGLONG advanceMs;
  SYSTEMTIME expected;
  WORD dayOfWeek;
};

void PrintTo(const CalendarCase& c, std::ostream* out) {
  *out << c.start.wYear << "-" << c.start.wMonth << "-" << c.start.wDay << " plus " << c.advanceMs << " ms";
}

class CalendarTest : public ClockTest, public ::testing::WithParamInterface<CalendarCase> {};

TEST_P(CalendarTest, AdvancingCrossesCalendarBoundaries) {
  const CalendarCase& c = GetParam();
  PlatformTestSetClock(&c.start, 0);
  PlatformTestAdvanceClock(c.advanceMs);
  SYSTEMTIME now;
  GetLocalTime(&now);
  ExpectTime(now, c.expected, c.dayOfWeek);
}

constexpr ULONGLONG kDay = 86'400'000;

INSTANTIATE_TEST_SUITE_P(
    Boundaries, CalendarTest,
    ::testing::Values(CalendarCase{Time(2026, 12, 31, 23, 59, 59, 999), 1, Time(2027, 1, 1, 0, 0, 0, 0), 5},
                      CalendarCase{Time(2028, 2, 28, 12, 0, 0, 0), kDay, Time(2028, 2, 29, 12, 0, 0, 0), 2},
                      CalendarCase{Time(2100, 2, 28, 0, 0, 0, 0), kDay, Time(2100, 3, 1, 0, 0, 0, 0), 1},
                      CalendarCase{Time(2000, 2, 28, 0, 0, 0, 0), kDay, Time(2000, 2, 29, 0, 0, 0, 0), 2},
                      CalendarCase{Time(2026, 6, 10, 8, 0, 0, 0), 20 * kDay + 3'723'004,
                                   Time(2026, 6, 30, 9, 2, 3, 4), 2}));

TEST_F(ClockTest, CounterAndTickCountFollowTheTestClockExactly) {
  PlatformTestSetClock(nullptr, 0);
  LARGE_INTEGER frequency;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 10'000'000);
  LONGLONG counter = Counter();
  ULONGLONG ticks = GetTickCount64();
  DWORD ticks32 = GetTickCount();

  Sleep(250);
  EXPECT_EQ(Counter() - counter, 2'500'000);
  EXPECT_EQ(GetTickCount64() - ticks, 250u);
  EXPECT_EQ(GetTickCount() - ticks32, 250u);
  PlatformTestAdvanceClock(300'000);
  EXPECT_EQ(Counter() - counter, 3'002'500'000);
  EXPECT_EQ(GetTickCount64() - ticks, 300'250u);
}

TEST_F(ClockTest, SettingTheClockAgainNeverTurnsTheCounterBack) {
  PlatformTestSetClock(nullptr, 0);
  PlatformTestAdvanceClock(5'000);
  LONGLONG counter = Counter();
  ULONGLONG ticks = GetTickCount64();
  SYSTEMTIME earlier = Time(2001, 1, 1, 0, 0, 0, 0);
  PlatformTestSetClock(&earlier, 0);
  EXPECT_EQ(Counter(), counter);
  EXPECT_EQ(GetTickCount64(), ticks);
}

TEST_F(ClockTest, APolledDeadlinePassesInTestTime) {
  PlatformTestSetClock(nullptr, 0);
  LONGLONG start = Counter();
  ULONGLONG deadline = GetTickCount64() + 30'000;
  int polls = 0;
  while (GetTickCount64() < deadline) {
    Sleep(250);
    ++polls;
  }
  EXPECT_EQ(polls, 120);
  EXPECT_EQ(Counter() - start, 30 * 10'000'000LL);
}

TEST_F(ClockTest, SleepFromManyThreadsAddsUp) {
  PlatformTestSetClock(nullptr, 0);
  ULONGLONG ticks = GetTickCount64();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 10; ++i) Sleep(250);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(GetTickCount64() - ticks, 10'000u);
}

TEST_F(ClockTest, CounterFrequencyCanBeChosen) {
  PlatformTestSetClock(nullptr, 0);
  LARGE_INTEGER value;

  PlatformTestSetCounterFrequency(0);  // a machine without a counter
  EXPECT_FALSE(QueryPerformanceFrequency(&value));
  EXPECT_EQ(value.QuadPart, 0);
  EXPECT_FALSE(QueryPerformanceCounter(&value));
  EXPECT_EQ(value.QuadPart, 0);

  // Slower and faster than the 100 ns tick, and a rate that does not divide it: the count
  // stays exact, although ticks times frequency exceeds 64 bits for the fast ones.
  struct Rate {
    LONGLONG frequency;
    DWORD sleepMs;
    LONGLONG counted;
  };
  const Rate rates[] = {{1'000, 1'500, 1'500}, {24'000'000, 2'000, 48'000'000}, {2'400'000'123, 2'000, 4'800'000'246}};
  for (const Rate& rate : rates) {
    SCOPED_TRACE(testing::Message() << "frequency " << rate.frequency);
    PlatformTestSetCounterFrequency(rate.frequency);
    ASSERT_TRUE(QueryPerformanceFrequency(&value));
    EXPECT_EQ(value.QuadPart, rate.frequency);
    LONGLONG counter = Counter();
    Sleep(rate.sleepMs);
    EXPECT_EQ(Counter() - counter, rate.counted);
  }

  PlatformTestSetCounterFrequency(-1);
  ASSERT_TRUE(QueryPerformanceFrequency(&value));
  EXPECT_EQ(value.QuadPart, 10'000'000);
}

TEST_F(ClockTest, RealClocksRunWhenTheTestClockIsCleared) {
  SYSTEMTIME past = Time(2001, 1, 1, 0, 0, 0, 0);
  PlatformTestSetClock(&past, 0);
  PlatformTestClearClock();
  EXPECT_FALSE(PlatformTestClockActive());

  FILETIME utc;
  GetSystemTimeAsFileTime(&utc);
  long long unixSeconds = static_cast<long long>((FileTimeValue(utc) - 116444736000000000ull) / 10'000'000);
  EXPECT_NEAR(static_cast<double>(unixSeconds), static_cast<double>(time(nullptr)), 5.0);

  SYSTEMTIME local;
  GetLocalTime(&local);
  time_t now = time(nullptr);
  struct tm expected;
  localtime_r(&now, &expected);
  EXPECT_EQ(local.wYear, expected.tm_year + 1900);
  EXPECT_EQ(local.wDayOfWeek, expected.tm_wday);

  LONGLONG first = Counter();
  EXPECT_GE(Counter(), first);
}

}  // namespace
