// Mapping of Windows paths into the machine root (internal to the layer).
#include "platform/posix/core/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/platform_cxx.h"
#include "tests/platform/printable.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

LPCWSTR W(const char16_t* text) { return reinterpret_cast<LPCWSTR>(text); }

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"drive_c/ProgramData/Corvantis/Halcyra", "drive_c/Data", "drive_c/data",
                               "drive_c/\xC3\x84rger", "other/Stuff"}) {
      fs::create_directories(root_.At(folder));
    }
    std::ofstream(root_.At("drive_c/ProgramData/Corvantis/Halcyra/zolCL_20261222.log")) << "x";
    std::ofstream(root_.At("drive_c/file.txt")) << "x";
    fs::create_directory_symlink("../other", root_.At("dosdevices/d:"));
    fs::create_directory_symlink(root_.At("other/Stuff"), root_.At("dosdevices/e:"));
  }
  void TearDown() override { ASSERT_EQ(SetCurrentWindowsDirectory(W(u"C:\\")), 0u); }

  // The mapped path relative to the machine root, or "error <code>".
  std::string Map(const char16_t* path) {
    std::string host;
    DWORD error = MapWindowsPath(W(path), &host);
    if (error != ERROR_SUCCESS) return "error " + std::to_string(error);
    std::string prefix = root_.path() + "/";
    return host.compare(0, prefix.size(), prefix) == 0 ? host.substr(prefix.size()) : "outside: " + host;
  }

  TempMachineRoot root_;
};

struct MapCase {
  const char16_t* windows;
  const char* host;  // relative to the root, or "error <code>"
};

void PrintTo(const MapCase& c, std::ostream* out) { *out << Printable(c.windows); }

class MapTest : public PathTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapTest, MapsIntoTheMachineRoot) { EXPECT_EQ(Map(GetParam().windows), GetParam().host); }

INSTANTIATE_TEST_SUITE_P(
    Names, MapTest,
    ::testing::Values(
        MapCase{u"C:\\ProgramData\\Corvantis\\Halcyra\\zolCL_20261222.log",
                "drive_c/ProgramData/Corvantis/Halcyra/zolCL_20261222.log"},
        MapCase{u"c:/programdata/CORVANTIS/halcyra/ZOLCL_20261222.LOG",
                "drive_c/ProgramData/Corvantis/Halcyra/zolCL_20261222.log"},
        MapCase{u"C:\\ProgramData/Corvantis\\\\Halcyra\\", "drive_c/ProgramData/Corvantis/Halcyra"},
        // the exact name first, else the first equal one in byte order
        MapCase{u"C:\\data", "drive_c/data"}, MapCase{u"C:\\Data", "drive_c/Data"},
        MapCase{u"C:\\DATA\\new.txt", "drive_c/Data/new.txt"},
        MapCase{u"C:\\\u00E4RGER", "drive_c/\xC3\x84rger"},
        // names that do not exist are kept as given, and so is everything below them
        MapCase{u"C:\\ProgramData\\New Folder\\File.TXT", "drive_c/ProgramData/New Folder/File.TXT"},
        MapCase{u"C:\\programdata\\missing\\DATA", "drive_c/ProgramData/missing/DATA"},
        MapCase{u"C:\\", "drive_c"}, MapCase{u"C:", "drive_c"}));

INSTANTIATE_TEST_SUITE_P(
    Normalization, MapTest,
    ::testing::Values(MapCase{u"C:\\ProgramData\\..\\..\\..\\Windows\\.\\System32", "drive_c/Windows/System32"},
                      MapCase{u"C:\\ProgramData\\Corvantis.", "drive_c/ProgramData/Corvantis"},
                      MapCase{u"C:\\ProgramData\\Corvantis. . ", "drive_c/ProgramData/Corvantis"},
                      MapCase{u"C:\\ProgramData.\\Corvantis", "drive_c/ProgramData/Corvantis"},
                      MapCase{u"C:\\ProgramData..\\x", "drive_c/ProgramData../x"},
                      MapCase{u"C:\\ProgramData\\...", "drive_c/ProgramData"},
                      MapCase{u"\\\\?\\C:\\ProgramData\\Corvantis", "drive_c/ProgramData/Corvantis"},
                      MapCase{u"\\\\?\\C:\\x.", "drive_c/x."},  // verbatim: nothing is trimmed
                      MapCase{u"\\??\\c:\\windows", "drive_c/Windows"},
                      MapCase{u"Windows\\System32", "drive_c/Windows/System32"},
                      MapCase{u"\\Windows", "drive_c/Windows"}, MapCase{u"C:Windows", "drive_c/Windows"}));

INSTANTIATE_TEST_SUITE_P(
    Drives, MapTest,
    ::testing::Values(MapCase{u"D:\\stuff\\a.txt", "other/Stuff/a.txt"}, MapCase{u"e:\\", "other/Stuff"},
                      MapCase{u"D:", "other"}, MapCase{u"Q:\\x", "error 3"},
                      MapCase{u"\\\\server\\share\\x", "error 3"}, MapCase{u"\\\\.\\COM1", "error 3"},
                      MapCase{u"\\\\?\\UNC\\server\\share", "error 3"}, MapCase{u"", "error 3"}));

INSTANTIATE_TEST_SUITE_P(
    InvalidNames, MapTest,
    ::testing::Values(MapCase{u"C:\\a<b", "error 123"}, MapCase{u"C:\\a>b", "error 123"},
                      MapCase{u"C:\\a\"b", "error 123"}, MapCase{u"C:\\a|b", "error 123"},
                      MapCase{u"C:\\a?b", "error 123"}, MapCase{u"C:\\a*b\\c", "error 123"},
                      MapCase{u"C:\\a\u0001b", "error 123"}, MapCase{u"C:\\a:b", "error 123"},
                      MapCase{u"\\\\?\\C:\\a\\..\\b", "error 123"}, MapCase{u"\\\\?\\C:\\a/b", "error 123"},
                      MapCase{u"\\\\?\\C:\\a\\\\b", "error 123"}, MapCase{u"\\\\?\\C:a", "error 123"},
                      // a bad name that normalization removes is no error, as on Windows
                      MapCase{u"C:\\a|b\\..\\Data", "drive_c/Data"}));

TEST_F(PathTest, NullIsAnInvalidParameter) {
  std::string host;
  EXPECT_EQ(MapWindowsPath(nullptr, &host), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PathTest, FullPathsAreNormalized) {
  struct {
    const char16_t* path;
    const char16_t* full;
  } cases[] = {{u"c:/a//b/./c/../d.", u"C:\\a\\b\\d"}, {u"c:", u"C:\\"}, {u"x\\y", u"C:\\x\\y"},
               {u"d:\\..", u"D:\\"}, {u"\\\\?\\C:\\a. ", u"C:\\a. "}};
  for (const auto& c : cases) {
    std::u16string full;
    EXPECT_EQ(FullWindowsPath(W(c.path), &full), 0u) << hcy::Narrow(c.path);
    EXPECT_EQ(full, c.full) << hcy::Narrow(c.path);
  }
}

TEST_F(PathTest, RelativePathsFollowTheCurrentDirectory) {
  EXPECT_EQ(CurrentWindowsDirectory(), u"C:\\");
  ASSERT_EQ(SetCurrentWindowsDirectory(W(u"c:\\programdata\\")), 0u);
  EXPECT_EQ(CurrentWindowsDirectory(), u"C:\\programdata");
  EXPECT_EQ(Map(u"Corvantis"), "drive_c/ProgramData/Corvantis");
  EXPECT_EQ(Map(u"..\\Windows"), "drive_c/Windows");
  EXPECT_EQ(Map(u"C:Corvantis"), "drive_c/ProgramData/Corvantis");
  EXPECT_EQ(Map(u"\\Data"), "drive_c/Data");
  EXPECT_EQ(Map(u"D:Stuff"), "other/Stuff");  // another drive: from its root

  EXPECT_EQ(SetCurrentWindowsDirectory(W(u"C:\\ProgramData\\Nothing")), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SetCurrentWindowsDirectory(W(u"C:\\Nothing\\Below")), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(SetCurrentWindowsDirectory(W(u"C:\\file.txt")), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(CurrentWindowsDirectory(), u"C:\\programdata");
}

TEST_F(PathTest, HostPathsInsideADriveHaveAWindowsPath) {
  struct {
    std::string host;
    const char16_t* windows;  // null: not inside a drive
  } cases[] = {
      {root_.At("drive_c/ProgramData/Corvantis"), u"C:\\ProgramData\\Corvantis"},
      {root_.At("drive_c"), u"C:\\"},
      {root_.At("drive_c/Windows/../Data/x.txt"), u"C:\\Data\\x.txt"},
      {root_.At("other/a"), u"D:\\a"},
      {root_.At("other/Stuff/b"), u"E:\\b"},  // the drive with the longest folder wins
      {root_.At("registry/system.reg"), nullptr},
      {root_.At("drive_c_other/x"), nullptr},
      {"/", nullptr},
  };
  for (const auto& c : cases) {
    std::u16string windows;
    DWORD error = HostPathToWindows(c.host, &windows);
    if (c.windows) {
      EXPECT_EQ(error, 0u) << c.host;
      EXPECT_EQ(windows, c.windows) << c.host;
    } else {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << c.host;
    }
  }
}

// A process that never had a machine root maps nothing; it runs in a child process of its
// own so that no root set by another test is inherited.
TEST(PathWithoutRoot, EveryPathIsNotFound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("HALCYRA_ROOT");
        std::string host;
        std::u16string windows;
        bool ok = MapWindowsPath(W(u"C:\\ProgramData"), &host) == ERROR_PATH_NOT_FOUND &&
                  HostPathToWindows("/tmp", &windows) == ERROR_PATH_NOT_FOUND;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace hcy::test
