// FindFirstFileW, FindNextFileW and FindClose: patterns, order, ends and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/files/files_test_util.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {


struct PatternCase {
  const WCHAR* pattern;
  Names names;
  bool wineDiffers = false;  // Wine answers otherwise than Windows: not run under Wine
};

std::ostream& operator<<(std::ostream& out, const PatternCase& c) { return out << Narrow(c.pattern); }

class FindPatterns : public testing::TestWithParam<PatternCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(DataPath(HCY_TEXT("logs")).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(DataPath(HCY_TEXT("logs\\sub")).c_str(), nullptr));
    for (const WCHAR* name : {HCY_TEXT("zolCL_20210610.log"), HCY_TEXT("zolCL_20210522.LOG"), HCY_TEXT("zolUI_20210610.log"), HCY_TEXT("zolCL_old.log"),
                                 HCY_TEXT("a.b.log"), HCY_TEXT("notes.txt"), HCY_TEXT("README"), HCY_TEXT("x.log.txt")}) {
      ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("logs\\")) + name, "x"));
    }
  }
  DataFolder root_;
};

TEST_P(FindPatterns, ReturnsTheMatchingNamesInOrder) {
  if (GetParam().wineDiffers && RunningOnWine()) GTEST_SKIP() << "Wine matches this pattern otherwise than Windows";
  EXPECT_EQ(Search(DataPath(HCY_TEXT("logs\\")) + GetParam().pattern), GetParam().names);
}

// In the order NTFS lists a folder: by name without regard to case.
const Names kAll = {".", "..", "a.b.log", "notes.txt", "README", "sub", "x.log.txt", "zolCL_20210522.LOG",
                    "zolCL_20210610.log", "zolCL_old.log", "zolUI_20210610.log"};

INSTANTIATE_TEST_SUITE_P(
    Table, FindPatterns,
    testing::Values(PatternCase{HCY_TEXT("zolCL_*.log"), {"zolCL_20210522.LOG", "zolCL_20210610.log", "zolCL_old.log"}},
                    PatternCase{HCY_TEXT("ZOLcl_*.LoG"), {"zolCL_20210522.LOG", "zolCL_20210610.log", "zolCL_old.log"}},
                    PatternCase{HCY_TEXT("*.log"), {"a.b.log", "zolCL_20210522.LOG", "zolCL_20210610.log", "zolCL_old.log",
                                           "zolUI_20210610.log"}},
                    PatternCase{HCY_TEXT("*"), kAll}, PatternCase{HCY_TEXT("*.*"), kAll},
                    // The legacy form "*." matches names without a dot; Wine matches every name.
                    PatternCase{HCY_TEXT("*."), {".", "..", "README", "sub"}, true},
                    PatternCase{HCY_TEXT("zolCL_2021061?.log"), {"zolCL_20210610.log"}},
                    PatternCase{HCY_TEXT("zol??_20210610.log"), {"zolCL_20210610.log", "zolUI_20210610.log"}},
                    // "?" may match nothing before a dot (or at the end); Wine wants a character.
                    PatternCase{HCY_TEXT("notes?.txt"), {"notes.txt"}, true},
                    PatternCase{HCY_TEXT("readme"), {"README"}},
                    PatternCase{HCY_TEXT("nothing*"), {"<error 2>"}},
                    // A file where the folder should be; Wine reports ERROR_INVALID_NAME.
                    PatternCase{HCY_TEXT("zolCL_old.log\\*"), {"<error 267>"}, true},
                    PatternCase{HCY_TEXT(""), {"<error 2>"}}));

TEST(Find, MissingFolder) {
  DataFolder root;
  EXPECT_EQ(Search(DataPath(HCY_TEXT("nope\\*.log"))), Names{"<error 3>"});
  EXPECT_EQ(Search(DataPath(HCY_TEXT("nope\\deeper\\*"))), Names{"<error 3>"});
}

TEST(Find, EntriesCarryAttributesSizesAndTimes) {
  DataFolder root;
  ASSERT_TRUE(CreateDirectoryW(DataPath(HCY_TEXT("dir")).c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("dir\\five.bin")), "12345"));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(DataPath(HCY_TEXT("dir\\*")).c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WideString(data.cFileName), HCY_TEXT("."));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(FindNextFileW(search, &data));
  ASSERT_TRUE(FindNextFileW(search, &data));
  EXPECT_EQ(WideString(data.cFileName), HCY_TEXT("five.bin"));
  EXPECT_EQ(WithoutArchive(data.dwFileAttributes), DWORD(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULONGLONG written = (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  ULONGLONG current = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  // Within a minute of now, in 100-ns units since 1601.
  EXPECT_LT(written > current ? written - current : current - written, 600000000ull);
  EXPECT_NE(data.ftCreationTime.dwHighDateTime, 0u);
  EXPECT_TRUE(FindClose(search));
  // A closed search is no handle any more; Wine's FindClose reports success again.
  if (!RunningOnWine()) {
    EXPECT_FALSE(FindClose(search));
    EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  }
}

TEST(Find, SearchIsASnapshot) {
  DataFolder root;
  ASSERT_TRUE(CreateDirectoryW(DataPath(HCY_TEXT("dir")).c_str(), nullptr));
  for (const WCHAR* name : {HCY_TEXT("a.log"), HCY_TEXT("b.log"), HCY_TEXT("c.log")}) ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("dir\\")) + name, ""));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(DataPath(HCY_TEXT("dir\\*.log")).c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // Deleting while searching, as the retention sweep does, changes nothing in the search.
  Names seen;
  do {
    seen.push_back(Narrow(data.cFileName));
    EXPECT_TRUE(DeleteFileW((DataPath(HCY_TEXT("dir\\")) + data.cFileName).c_str()));
    ASSERT_TRUE(WriteWholeFile(DataPath(HCY_TEXT("dir\\later")) + data.cFileName, ""));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  EXPECT_EQ(seen, (Names{"a.log", "b.log", "c.log"}));
}

}  // namespace
}  // namespace hcy::test
