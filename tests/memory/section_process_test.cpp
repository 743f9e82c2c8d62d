// Sections shared between processes: a child's writes reach the test's view, and the
// interlocked operations stay atomic when two processes race on one value.
#include "tests/memory/section_test_util.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;

constexpr char kReady = 'r';
constexpr char kGo = 'g';
constexpr DWORD kSize = 65536;
constexpr int kIncrements = 200000;

// Adds one to `*value` with a compare-exchange loop, as a stamp is taken.
void Increment(LONGLONG volatile* value) {
  LONGLONG seen = InterlockedCompareExchange64(value, 0, 0);
  for (;;) {
    LONGLONG previous = InterlockedCompareExchange64(value, seen + 1, seen);
    if (previous == seen) return;
    seen = previous;
  }
}

::testing::AssertionResult ChildReady(ChildProcess& child) {
  if (!child.started()) return ::testing::AssertionFailure() << "the child did not start";
  if (child.Receive() == kReady) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the child stopped with " << child.Kill();
}

HCY_CHILD_BODY(WriteTheSharedValue) {
  HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, SECTION_NAME);
  if (!section) return 1;
  auto* value = static_cast<LONGLONG volatile*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  if (!value) return 2;
  value[0] = 0x0102030405060708LL;
  channel.Send(kReady);
  if (channel.Receive() != kGo) return 3;
  // The test's write is seen here too.
  return value[1] == 99 ? 0 : 4;
}

TEST_F(SectionTest, AChildsWritesReachTheTestsViewAndBack) {
  MadeSection made = CreateSection(SECTION_NAME, kSize);
  ASSERT_NE(made.handle, nullptr);
  MadeView view = MapView(made.handle, FILE_MAP_WRITE);
  ASSERT_NE(view.base, nullptr);
  ChildProcess child(WriteTheSharedValue);
  ASSERT_TRUE(ChildReady(child));
  EXPECT_EQ(view.base[0], 0x0102030405060708LL);
  view.base[1] = 99;
  child.Send(kGo);
  EXPECT_EQ(child.Join(), 0);
  UnmapViewOfFile(view.base);
  CloseHandle(made.handle);
}

HCY_CHILD_BODY(IncrementTheSharedCounter) {
  HANDLE section = OpenFileMappingW(FILE_MAP_WRITE, FALSE, SECTION_NAME);
  if (!section) return 1;
  auto* value = static_cast<LONGLONG volatile*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(LONGLONG)));
  if (!value) return 2;
  channel.Send(kReady);
  if (channel.Receive() != kGo) return 3;
  for (int i = 0; i < kIncrements; ++i) Increment(value);
  return 0;
}

TEST_F(SectionTest, CompareExchangeIsAtomicAcrossProcesses) {
  MadeSection made = CreateSection(SECTION_NAME, kSize);
  ASSERT_NE(made.handle, nullptr);
  MadeView view = MapView(made.handle, FILE_MAP_WRITE);
  ASSERT_NE(view.base, nullptr);
  // Counted from a value whose halves both change on the way, so a torn 32-bit access shows.
  view.base[0] = 0xFFFF0000LL;
  ChildProcess one(IncrementTheSharedCounter);
  ChildProcess two(IncrementTheSharedCounter);
  ASSERT_TRUE(ChildReady(one));
  ASSERT_TRUE(ChildReady(two));
  one.Send(kGo);
  two.Send(kGo);
  for (int i = 0; i < kIncrements; ++i) Increment(view.base);
  EXPECT_EQ(one.Join(), 0);
  EXPECT_EQ(two.Join(), 0);
  EXPECT_EQ(view.base[0], 0xFFFF0000LL + 3LL * kIncrements);
  UnmapViewOfFile(view.base);
  CloseHandle(made.handle);
}

}  // namespace
