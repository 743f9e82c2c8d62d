// Sections in one process: creation and opening by name, zero fill, views that share the
// memory, the name's lifetime, and the failures of each call.
#include "tests/memory/section_test_util.h"

namespace {

using namespace hcy::test;

constexpr DWORD kSize = 2 * 65536;

TEST_F(SectionTest, ANewSectionIsZeroFilledAndAnExistingNameOpensIt) {
  MadeSection made = CreateSection(SECTION_NAME, kSize);
  ASSERT_NE(made.handle, nullptr);
  EXPECT_EQ(made.error, DWORD(ERROR_SUCCESS));
  MadeView first = MapView(made.handle, FILE_MAP_WRITE);
  ASSERT_NE(first.base, nullptr);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(first.base);
  size_t nonZero = 0;
  for (DWORD i = 0; i < kSize; ++i) nonZero += bytes[i] != 0 ? 1 : 0;
  EXPECT_EQ(nonZero, 0u);

  // Another size asked for changes nothing: the existing section is opened as it is.
  MadeSection again = CreateSection(SECTION_NAME, 8);
  ASSERT_NE(again.handle, nullptr);
  EXPECT_EQ(again.error, DWORD(ERROR_ALREADY_EXISTS));
  MadeSection opened = OpenSection(SECTION_NAME);
  ASSERT_NE(opened.handle, nullptr);
  MadeView second = MapView(again.handle, FILE_MAP_ALL_ACCESS);
  MadeView third = MapView(opened.handle, FILE_MAP_READ, 65536);
  ASSERT_NE(second.base, nullptr);
  ASSERT_NE(third.base, nullptr);
  EXPECT_NE(second.base, first.base);

  // Every view of the section, through any handle, shows the same memory.
  first.base[0] = 0x1122334455667788LL;
  first.base[65536 / sizeof(LONGLONG)] = 42;
  second.base[1] = -7;
  EXPECT_EQ(second.base[0], 0x1122334455667788LL);
  EXPECT_EQ(first.base[1], -7);
  EXPECT_EQ(third.base[0], 42);

  EXPECT_TRUE(UnmapViewOfFile(first.base));
  EXPECT_TRUE(UnmapViewOfFile(second.base));
  EXPECT_TRUE(UnmapViewOfFile(third.base));
  CloseHandle(made.handle);
  CloseHandle(again.handle);
  CloseHandle(opened.handle);
}

TEST_F(SectionTest, TheNameGoesWithTheLastHandleAndAViewOutlivesIt) {
  MadeSection made = CreateSection(SECTION_NAME, kSize);
  ASSERT_NE(made.handle, nullptr);
  MadeSection opened = OpenSection(SECTION_NAME);
  ASSERT_NE(opened.handle, nullptr);
  MadeView view = MapView(made.handle, FILE_MAP_WRITE);
  ASSERT_NE(view.base, nullptr);
  CloseHandle(made.handle);
  CloseHandle(opened.handle);

  // The view still reaches the memory after its last handle closed.
  view.base[0] = 99;
  EXPECT_EQ(view.base[0], 99);
  EXPECT_TRUE(UnmapViewOfFile(view.base));

  EXPECT_EQ(OpenSection(SECTION_NAME).error, DWORD(ERROR_FILE_NOT_FOUND));
  // The name makes a new, zero-filled section again.
  MadeSection fresh = CreateSection(SECTION_NAME, kSize);
  ASSERT_NE(fresh.handle, nullptr);
  EXPECT_EQ(fresh.error, DWORD(ERROR_SUCCESS));
  MadeView freshView = MapView(fresh.handle, FILE_MAP_READ);
  ASSERT_NE(freshView.base, nullptr);
  EXPECT_EQ(freshView.base[0], 0);
  UnmapViewOfFile(freshView.base);
  CloseHandle(fresh.handle);
}

TEST_F(SectionTest, AViewOfACopyIsPrivateToIt) {
  MadeSection made = CreateSection(SECTION_NAME, kSize);
  ASSERT_NE(made.handle, nullptr);
  MadeView shared = MapView(made.handle, FILE_MAP_WRITE);
  MadeView copy = MapView(made.handle, FILE_MAP_COPY);
  ASSERT_NE(shared.base, nullptr);
  ASSERT_NE(copy.base, nullptr);
  copy.base[0] = 5;
  EXPECT_EQ(shared.base[0], 0);
  UnmapViewOfFile(shared.base);
  UnmapViewOfFile(copy.base);
  CloseHandle(made.handle);
}

TEST_F(SectionTest, UnnamedSectionsAreApartFromEachOther) {
  MadeSection one = CreateSection(nullptr, kSize);
  MadeSection two = CreateSection(nullptr, kSize);
  ASSERT_NE(one.handle, nullptr);
  ASSERT_NE(two.handle, nullptr);
  EXPECT_EQ(one.error, DWORD(ERROR_SUCCESS));
  MadeView a = MapView(one.handle, FILE_MAP_WRITE);
  MadeView a2 = MapView(one.handle, FILE_MAP_READ);
  MadeView b = MapView(two.handle, FILE_MAP_WRITE);
  ASSERT_NE(a.base, nullptr);
  ASSERT_NE(a2.base, nullptr);
  ASSERT_NE(b.base, nullptr);
  a.base[0] = 3;
  EXPECT_EQ(a2.base[0], 3);
  EXPECT_EQ(b.base[0], 0);
  UnmapViewOfFile(a.base);
  UnmapViewOfFile(a2.base);
  UnmapViewOfFile(b.base);
  CloseHandle(one.handle);
  CloseHandle(two.handle);
}

TEST_F(SectionTest, CreateAndOpenRefuseWhatNamesNoSectionOrAsksForNone) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, SECTION_NAME);
  ASSERT_NE(mutex, nullptr);
  struct Case {
    const char* what;
    MadeSection made;
    DWORD error;
  } cases[] = {
      {"a mutex's name", CreateSection(SECTION_NAME, kSize), ERROR_INVALID_HANDLE},
      {"open of a mutex's name", OpenSection(SECTION_NAME), ERROR_INVALID_HANDLE},
      {"open of a name nobody made", OpenSection(HCY_TEXT("Local\\HalcyraSectionTestNone")), ERROR_FILE_NOT_FOUND},
      {"size 0", CreateSection(HCY_TEXT("Local\\HalcyraSectionTestEmpty"), 0), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.made.handle, nullptr);
    EXPECT_EQ(c.made.error, c.error);
  }
  CloseHandle(mutex);
}

TEST_F(SectionTest, ViewsOutsideTheSectionOrItsRightsFail) {
  MadeSection section = CreateSection(SECTION_NAME, kSize);
  MadeSection readOnly = CreateSection(HCY_TEXT("Local\\HalcyraSectionTestReadOnly"), kSize, PAGE_READONLY);
  ASSERT_NE(section.handle, nullptr);
  ASSERT_NE(readOnly.handle, nullptr);
  MadeSection reader = OpenSection(SECTION_NAME, FILE_MAP_READ);
  ASSERT_NE(reader.handle, nullptr);
  struct Case {
    const char* what;
    HANDLE section;
    DWORD access;
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  } cases[] = {
      {"an offset off the granularity", section.handle, FILE_MAP_WRITE, 4096, 0, ERROR_MAPPED_ALIGNMENT},
      {"more bytes than the section has", section.handle, FILE_MAP_WRITE, 0, 2 * kSize, ERROR_ACCESS_DENIED},
      {"a writable view of a read-only section", readOnly.handle, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {"a writable view through a handle to read", reader.handle, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {"a handle that is no section", nullptr, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MadeView view = MapView(c.section, c.access, c.offset, c.bytes);
    EXPECT_EQ(view.base, nullptr);
    EXPECT_EQ(view.error, c.error);
  }
  // What each handle does allow.
  MadeView read = MapView(reader.handle, FILE_MAP_READ);
  MadeView readOnlyView = MapView(readOnly.handle, FILE_MAP_READ);
  EXPECT_NE(read.base, nullptr);
  EXPECT_NE(readOnlyView.base, nullptr);

  LONGLONG notAView = 0;
  SetLastError(0xDEAD);
  EXPECT_FALSE(UnmapViewOfFile(&notAView));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
  EXPECT_TRUE(UnmapViewOfFile(read.base));
  SetLastError(0xDEAD);
  EXPECT_FALSE(UnmapViewOfFile(read.base));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));

  UnmapViewOfFile(readOnlyView.base);
  CloseHandle(section.handle);
  CloseHandle(readOnly.handle);
  CloseHandle(reader.handle);
}

TEST(InterlockedTest, CompareExchangeReturnsThePreviousValueAndSwapsOnlyOnAMatch) {
  alignas(8) LONGLONG volatile value = 0x100000000LL;
  EXPECT_EQ(InterlockedCompareExchange64(&value, 7, 1), 0x100000000LL);
  EXPECT_EQ(value, 0x100000000LL);
  EXPECT_EQ(InterlockedCompareExchange64(&value, -1, 0x100000000LL), 0x100000000LL);
  EXPECT_EQ(value, -1);

  int target = 0;
  int other = 0;
  PVOID volatile pointer = nullptr;
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &target, &other), nullptr);
  EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &target, nullptr), nullptr);
  EXPECT_EQ(pointer, &target);
}

}  // namespace
