// QueryDosDeviceW and DefineDosDeviceW: stacks of targets, removal, sizes and errors.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <string>
#include <thread>
#include <vector>

#include "tests/devices/device_test_util.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

using Targets = std::vector<std::u16string>;

class DosDeviceTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

TEST_F(DosDeviceTest, DefinitionsStackMostRecentFirstUnderANameOfAnyCase) {
  DefineRaw(u"Lpt9", "\\Device\\NamedPipe\\Spooler\\LPT9");
  DefineRaw(u"LPT9", "/dev/null");
  ASSERT_TRUE(DefineDosDeviceW(0, u"lpt9", u"C:\\spool\\a.prn"));
  const Targets expected = {u"\\??\\C:\\spool\\a.prn", u"/dev/null", u"\\Device\\NamedPipe\\Spooler\\LPT9"};
  EXPECT_EQ(QueryTargets(u"LPT9"), expected);
  EXPECT_EQ(QueryTargets(u"lPt9"), expected);
  // The name keeps the case of its first definition.
  Targets names = QueryTargets(nullptr);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Lpt9"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), u"LPT9"), names.end());
}

TEST_F(DosDeviceTest, RemovalTakesTheMostRecentMatchingDefinition) {
  struct Case {
    const char* what;
    DWORD flags;
    LPCWSTR target;
    DWORD error;
    Targets left;
  };
  const std::u16string a = u"\\??\\C:\\spool\\a.prn";
  const std::u16string null = u"/dev/null";
  const std::u16string pipe = u"\\Device\\NamedPipe\\Spooler\\LPT9";
  const Case cases[] = {
      {"no target: the top", 0, nullptr, 0, {null, pipe}},
      {"exact raw match", DDD_RAW_TARGET_PATH | DDD_EXACT_MATCH_ON_REMOVE, u"/DEV/NULL", 0, {a, pipe}},
      {"raw prefix", DDD_RAW_TARGET_PATH, u"\\device\\namedpipe", 0, {a, null}},
      {"exact match of a mere prefix", DDD_RAW_TARGET_PATH | DDD_EXACT_MATCH_ON_REMOVE, u"\\Device\\NamedPipe",
       ERROR_FILE_NOT_FOUND, {a, null, pipe}},
      {"a Windows path as a prefix", 0, u"C:\\SPOOL", 0, {null, pipe}},
      {"nothing matches", DDD_RAW_TARGET_PATH, u"/dev/zero", ERROR_FILE_NOT_FOUND, {a, null, pipe}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name = u"DEV" + hcy::Wide(std::to_string(index++));
    DefineRaw(name, hcy::Narrow(pipe));
    DefineRaw(name, hcy::Narrow(null));
    ASSERT_TRUE(DefineDosDeviceW(0, name.c_str(), u"C:\\spool\\a.prn"));
    SetLastError(0);
    EXPECT_EQ(DefineDosDeviceW(DDD_REMOVE_DEFINITION | c.flags, name.c_str(), c.target), c.error == 0);
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(QueryTargets(name.c_str()), c.left);
  }
}

TEST_F(DosDeviceTest, TheLastRemovalRemovesTheName) {
  DefineRaw(u"NONSPOOLED_COM4", "/dev/ttyUSB0");
  ASSERT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"nonspooled_com4", nullptr));
  DWORD error = 0;
  EXPECT_TRUE(QueryTargets(u"NONSPOOLED_COM4", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Targets names = QueryTargets(nullptr);
  EXPECT_EQ(std::find(names.begin(), names.end(), u"NONSPOOLED_COM4"), names.end());
  EXPECT_FALSE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, u"NONSPOOLED_COM4", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DosDeviceTest, NamesOfAnyShapeAreKeptApart) {
  // Two long names that differ only past the part a host file name can hold.
  const std::u16string stem = u"NONSPOOLED_" + std::u16string(200, u'X');
  const std::u16string names[] = {u"a/b", u"a%2Fb", u"100%", u".hidden", u"\u00c9cran", stem + u"1", stem + u"2"};
  for (size_t i = 0; i < std::size(names); ++i) DefineRaw(names[i], "/dev/t" + std::to_string(i));
  Targets listed = QueryTargets(nullptr);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(hcy::Narrow(names[i]));
    EXPECT_EQ(QueryTargets(names[i].c_str()), Targets{hcy::Wide("/dev/t" + std::to_string(i))});
    EXPECT_NE(std::find(listed.begin(), listed.end(), names[i]), listed.end());
  }
  EXPECT_EQ(QueryTargets(u"\u00e9CRAN"), Targets{u"/dev/t4"});  // case folds beyond ASCII too
}

TEST_F(DosDeviceTest, QueryReportsTheCharactersStoredAndRefusesASmallBuffer) {
  DefineRaw(u"SIZED", "ab");
  DefineRaw(u"SIZED", "cde");
  WCHAR buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // "cde\0ab\0\0": both terminators at the end count.
  ASSERT_EQ(QueryDosDeviceW(u"SIZED", buffer, 8), 8u);
  EXPECT_EQ(std::u16string(buffer, 8), std::u16string(u"cde\0ab\0\0", 8));
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(QueryDosDeviceW(u"SIZED", buffer, 7), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(QueryDosDeviceW(nullptr, buffer, 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(QueryDosDeviceW(u"UNKNOWN", buffer, 16), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DosDeviceTest, DrivesAnswerTheirVolumeAndStayFolders) {
  DefineRaw(u"COM5", "/dev/null");
  EXPECT_EQ(QueryTargets(u"c:"), Targets{u"\\Device\\HarddiskVolume1"});
  Targets names = QueryTargets(nullptr);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], u"C:");
  EXPECT_NE(std::find(names.begin(), names.end(), u"COM5"), names.end());
  DWORD error = 0;
  EXPECT_TRUE(QueryTargets(u"D:", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Defining devices leaves the drive's paths as they were.
  HANDLE file = CreateFileW(u"C:\\ProgramData\\probe.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST_F(DosDeviceTest, DefinitionsAreRefusedForBadArguments) {
  struct Case {
    const char* what;
    DWORD flags;
    LPCWSTR name;
    LPCWSTR target;
    DWORD error;
  };
  const Case cases[] = {
      {"unknown flag", 0x10, u"COM6", u"x", ERROR_INVALID_PARAMETER},
      {"null name", 0, nullptr, u"x", ERROR_INVALID_PARAMETER},
      {"empty name", 0, u"", u"x", ERROR_INVALID_PARAMETER},
      {"backslash in the name", DDD_RAW_TARGET_PATH, u"A\\B", u"x", ERROR_INVALID_NAME},
      {"a drive", 0, u"E:", u"C:\\x", ERROR_NOT_SUPPORTED},
      {"null target", DDD_RAW_TARGET_PATH, u"COM6", nullptr, ERROR_INVALID_PARAMETER},
      {"empty target", DDD_RAW_TARGET_PATH, u"COM6", u"", ERROR_INVALID_PARAMETER},
      {"line break in the target", DDD_RAW_TARGET_PATH, u"COM6", u"/dev/a\n/dev/b", ERROR_INVALID_PARAMETER},
      {"removal from an unknown name", DDD_REMOVE_DEFINITION, u"COM6", nullptr, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(DefineDosDeviceW(c.flags, c.name, c.target)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_TRUE(QueryTargets(u"COM6").empty());
}

TEST_F(DosDeviceTest, ConcurrentDefinitionsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        std::u16string target = hcy::Wide("/dev/t" + std::to_string(t) + "-" + std::to_string(i));
        EXPECT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"SHARED", target.c_str()));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(QueryTargets(u"SHARED").size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(DosDeviceTest, DefiningNeedsWriteAccessToTheDeviceFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // The temporary root is private to its creator; another user may look into it here.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  DefineRaw(u"COM7", "/dev/null");
  HANDLE token = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(65534, &token));
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  SetLastError(0);
  BOOL defined = DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM7", u"/dev/zero");
  DWORD error = GetLastError();
  Targets seen = QueryTargets(u"COM7");
  RevertToSelf();
  CloseHandle(token);
  EXPECT_FALSE(defined);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(seen, Targets{u"/dev/null"});  // reading needs no more than that
}

}  // namespace
}  // namespace hcy::test
