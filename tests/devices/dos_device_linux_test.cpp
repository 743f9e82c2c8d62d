// DOS devices in the Linux layer: host paths as targets, drives, names a host file name
// cannot hold, checks of its own, concurrency and the rights on the device folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <string>
#include <thread>
#include <vector>

#include "tests/devices/device_test_util.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

using Targets = std::vector<std::u16string>;

class DosDeviceLinuxTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

TEST_F(DosDeviceLinuxTest, HostPathsStackAndTheNameKeepsItsFirstCase) {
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

TEST_F(DosDeviceLinuxTest, NamesOfAnyShapeAreKeptApart) {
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

TEST_F(DosDeviceLinuxTest, DrivesAnswerTheirVolumeAndStayFolders) {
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

TEST_F(DosDeviceLinuxTest, ChecksOfTheLayer) {
  struct Case {
    const char* what;
    DWORD flags;
    LPCWSTR name;
    LPCWSTR target;
    DWORD error;
  };
  const Case cases[] = {
      {"unknown flag", 0x10, u"COM6", u"x", ERROR_INVALID_PARAMETER},
      {"empty name", 0, u"", u"x", ERROR_INVALID_PARAMETER},
      {"backslash in the name", DDD_RAW_TARGET_PATH, u"A\\B", u"x", ERROR_INVALID_NAME},
      {"a drive", 0, u"E:", u"C:\\x", ERROR_NOT_SUPPORTED},
      {"empty target", DDD_RAW_TARGET_PATH, u"COM6", u"", ERROR_INVALID_PARAMETER},
      {"line break in the target", DDD_RAW_TARGET_PATH, u"COM6", u"/dev/a\n/dev/b", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(DefineDosDeviceW(c.flags, c.name, c.target)) << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }
  EXPECT_TRUE(QueryTargets(u"COM6").empty());
}

TEST_F(DosDeviceLinuxTest, ConcurrentDefinitionsAreAllKept) {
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

TEST_F(DosDeviceLinuxTest, DefiningNeedsWriteAccessToTheDeviceFolder) {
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
