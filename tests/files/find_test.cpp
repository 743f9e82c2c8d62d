// FindFirstFileW, FindNextFileW and FindClose: patterns, order, ends and errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/files/files_test_util.h"

namespace hcy::test {
namespace {

// The names a search returns, in order, or the search's error as "<error N>". Checks that
// the search ends with ERROR_NO_MORE_FILES.
std::vector<std::string> Search(const std::u16string& pattern) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return {"<error " + std::to_string(GetLastError()) + ">"};
  std::vector<std::string> names;
  do {
    names.push_back(Narrow(data.cFileName));
  } while (FindNextFileW(search, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_FALSE(FindNextFileW(search, &data));  // stays at the end
  EXPECT_TRUE(FindClose(search));
  return names;
}

using Names = std::vector<std::string>;

struct PatternCase {
  const char16_t* pattern;
  Names names;
};

std::ostream& operator<<(std::ostream& out, const PatternCase& c) { return out << Narrow(c.pattern); }

class FindPatterns : public testing::TestWithParam<PatternCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(DataPath(u"logs").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(DataPath(u"logs\\sub").c_str(), nullptr));
    for (const char16_t* name : {u"zolCL_20210610.log", u"zolCL_20210522.LOG", u"zolUI_20210610.log", u"zolCL_old.log",
                                 u"a.b.log", u"notes.txt", u"README", u"x.log.txt"}) {
      ASSERT_TRUE(WriteWholeFile(DataPath(u"logs\\") + name, "x"));
    }
  }
  TempMachineRoot root_;
};

TEST_P(FindPatterns, ReturnsTheMatchingNamesInOrder) {
  EXPECT_EQ(Search(DataPath(u"logs\\") + GetParam().pattern), GetParam().names);
}

const Names kAll = {".", "..", "README", "a.b.log", "notes.txt", "sub", "x.log.txt", "zolCL_20210522.LOG",
                    "zolCL_20210610.log", "zolCL_old.log", "zolUI_20210610.log"};

INSTANTIATE_TEST_SUITE_P(
    Table, FindPatterns,
    testing::Values(PatternCase{u"zolCL_*.log", {"zolCL_20210522.LOG", "zolCL_20210610.log", "zolCL_old.log"}},
                    PatternCase{u"ZOLcl_*.LoG", {"zolCL_20210522.LOG", "zolCL_20210610.log", "zolCL_old.log"}},
                    PatternCase{u"*.log", {"a.b.log", "zolCL_20210522.LOG", "zolCL_20210610.log", "zolCL_old.log",
                                           "zolUI_20210610.log"}},
                    PatternCase{u"*", kAll}, PatternCase{u"*.*", kAll},
                    PatternCase{u"*.", {".", "..", "README", "sub"}},
                    PatternCase{u"zolCL_2021061?.log", {"zolCL_20210610.log"}},
                    PatternCase{u"zol??_20210610.log", {"zolCL_20210610.log", "zolUI_20210610.log"}},
                    PatternCase{u"notes?.txt", {"notes.txt"}},  // ? matches nothing before a dot
                    PatternCase{u"readme", {"README"}},
                    PatternCase{u"nothing*", {"<error 2>"}},
                    PatternCase{u"zolCL_old.log\\*", {"<error 267>"}},
                    PatternCase{u"", {"<error 2>"}}));

TEST(Find, MissingFolderAndDriveRoot) {
  TempMachineRoot root;
  EXPECT_EQ(Search(DataPath(u"nope\\*.log")), Names{"<error 3>"});
  EXPECT_EQ(Search(DataPath(u"nope\\deeper\\*")), Names{"<error 3>"});
  // A drive's root lists no "." and "..".
  EXPECT_EQ(Search(u"C:\\*"), (Names{"Program Files", "ProgramData", "Windows"}));
}

TEST(Find, EntriesCarryAttributesSizesAndTimes) {
  TempMachineRoot root;
  ASSERT_TRUE(CreateDirectoryW(DataPath(u"dir").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(DataPath(u"dir\\five.bin"), "12345"));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(DataPath(u"dir\\*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u".");
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(FindNextFileW(search, &data));
  ASSERT_TRUE(FindNextFileW(search, &data));
  EXPECT_EQ(std::u16string(data.cFileName), u"five.bin");
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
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
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Find, SearchIsASnapshot) {
  TempMachineRoot root;
  ASSERT_TRUE(CreateDirectoryW(DataPath(u"dir").c_str(), nullptr));
  for (const char16_t* name : {u"a.log", u"b.log", u"c.log"}) ASSERT_TRUE(WriteWholeFile(DataPath(u"dir\\") + name, ""));
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(DataPath(u"dir\\*.log").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // Deleting while searching, as the retention sweep does, changes nothing in the search.
  Names seen;
  do {
    seen.push_back(Narrow(data.cFileName));
    EXPECT_TRUE(DeleteFileW((DataPath(u"dir\\") + data.cFileName).c_str()));
    ASSERT_TRUE(WriteWholeFile(DataPath(u"dir\\later") + data.cFileName, ""));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  EXPECT_EQ(seen, (Names{"a.log", "b.log", "c.log"}));
}

TEST(Find, NamesNoWindowsPathReachesAreLeftOut) {
  TempMachineRoot root;
  ASSERT_TRUE(CreateDirectoryW(DataPath(u"dir").c_str(), nullptr));
  std::string folder = HostDataPath(root, "dir/");
  for (std::string name : {"bad\xff.log", "good.log"}) {
    FILE* file = fopen((folder + name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
  }
  EXPECT_EQ(Search(DataPath(u"dir\\*.log")), Names{"good.log"});
}

}  // namespace
}  // namespace hcy::test
