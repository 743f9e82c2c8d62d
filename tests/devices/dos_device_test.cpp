// QueryDosDeviceW and DefineDosDeviceW: stacks of targets, removal, sizes and errors.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "tests/devices/device_test_util.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace hcy::test {
namespace {

using Targets = std::vector<WideString>;

const WideString kPipe = HCY_TEXT("\\Device\\NamedPipe\\Spooler\\LPT9");
const WideString kNull = HCY_TEXT("\\Device\\Null");
const WideString kFile = HCY_TEXT("\\??\\C:\\spool\\a.prn");

// Device names of the test's own, "HQ" and a short stem: the system's names are shared by
// every process of the session, so every definition made is taken back; and Wine's
// QueryDosDeviceW finds no defined name longer than four characters but COMn and LPTn.
class DosDeviceTest : public ::testing::Test {
 protected:
  WideString Name(const char* stem) {
    WideString name = Wide(std::string("HQ") + stem);
    used_.push_back(name);
    return name;
  }
  void TearDown() override {
    for (const WideString& name : used_) {
      for (int i = 0; i < 100 && DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr); ++i) {
      }
    }
  }
  TempFolder folder_;  // in the Linux layer: a machine root of the test's own
  std::vector<WideString> used_;
};

// Windows keeps a stack of targets per name; Wine keeps one, and refuses a second definition
// with ERROR_ALREADY_EXISTS.
#define SKIP_WITHOUT_STACKS() \
  if (RunningOnWine()) GTEST_SKIP() << "Wine keeps one target per device name"

TEST_F(DosDeviceTest, DefinitionsStackMostRecentFirstUnderANameOfAnyCase) {
  SKIP_WITHOUT_STACKS();
  const WideString name = Name("l9");
  WideString upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](WCHAR c) { return c >= 'a' && c <= 'z' ? WCHAR(c - 'a' + 'A') : c; });
  WideString lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](WCHAR c) { return c >= 'A' && c <= 'Z' ? WCHAR(c - 'A' + 'a') : c; });
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), kPipe.c_str()));
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, upper.c_str(), kNull.c_str()));
  ASSERT_TRUE(DefineDosDeviceW(0, lower.c_str(), HCY_TEXT("C:\\spool\\a.prn")));
  const Targets expected = {kFile, kNull, kPipe};
  EXPECT_EQ(QueryTargets(upper.c_str()), expected);
  EXPECT_EQ(QueryTargets(name.c_str()), expected);
  // The answer holds every target, each terminated, and one more terminator.
  const size_t stored = kFile.size() + kNull.size() + kPipe.size() + 4;
  std::vector<WCHAR> buffer(stored + 4, HCY_TEXT('#'));
  EXPECT_EQ(QueryDosDeviceW(name.c_str(), buffer.data(), DWORD(stored)), DWORD(stored));
  EXPECT_EQ(QueryDosDeviceW(name.c_str(), buffer.data(), DWORD(stored - 1)), 0u);
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  // The name is listed once.
  Targets names = QueryTargets(nullptr);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [&](const WideString& listed) {
                            return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, listed.c_str(), -1,
                                                  name.c_str(), -1) == CSTR_EQUAL;
                          }),
            1);
}

TEST_F(DosDeviceTest, RemovalTakesTheMostRecentMatchingDefinition) {
  SKIP_WITHOUT_STACKS();
  struct Case {
    const char* what;
    DWORD flags;
    LPCWSTR target;
    DWORD error;
    Targets left;
  };
  const Case cases[] = {
      {"no target: the top", 0, nullptr, 0, {kNull, kPipe}},
      {"exact raw match", DDD_RAW_TARGET_PATH | DDD_EXACT_MATCH_ON_REMOVE, HCY_TEXT("\\DEVICE\\NULL"), 0,
       {kFile, kPipe}},
      {"raw prefix", DDD_RAW_TARGET_PATH, HCY_TEXT("\\device\\namedpipe"), 0, {kFile, kNull}},
      {"exact match of a mere prefix", DDD_RAW_TARGET_PATH | DDD_EXACT_MATCH_ON_REMOVE,
       HCY_TEXT("\\Device\\NamedPipe"), ERROR_FILE_NOT_FOUND, {kFile, kNull, kPipe}},
      {"a Windows path as a prefix", 0, HCY_TEXT("C:\\SPOOL"), 0, {kNull, kPipe}},
      {"nothing matches", DDD_RAW_TARGET_PATH, HCY_TEXT("\\Device\\Beep"), ERROR_FILE_NOT_FOUND,
       {kFile, kNull, kPipe}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WideString name = Name(("D" + std::to_string(index++)).c_str());
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), kPipe.c_str()));
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), kNull.c_str()));
    ASSERT_TRUE(DefineDosDeviceW(0, name.c_str(), HCY_TEXT("C:\\spool\\a.prn")));
    SetLastError(0);
    EXPECT_EQ(DefineDosDeviceW(DDD_REMOVE_DEFINITION | c.flags, name.c_str(), c.target), c.error == 0);
    if (c.error) {
      EXPECT_LAST_ERROR(c.error);
    }
    EXPECT_EQ(QueryTargets(name.c_str()), c.left);
  }
}

TEST_F(DosDeviceTest, TheLastRemovalRemovesTheName) {
  const WideString name = Name("C4");
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), kNull.c_str()));
  ASSERT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr));
  DWORD error = 0;
  EXPECT_TRUE(QueryTargets(name.c_str(), &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Targets names = QueryTargets(nullptr);
  EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end());
  EXPECT_FALSE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr));
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

// Names as the spooler gives its device ports.
TEST_F(DosDeviceTest, LongNames) {
  if (RunningOnWine()) GTEST_SKIP() << "Wine's QueryDosDeviceW finds no long defined name";
  const WideString name = Name("_NONSPOOLED_COM4");
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), kNull.c_str()));
  EXPECT_EQ(QueryTargets(name.c_str()), Targets{kNull});
  EXPECT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr));
  EXPECT_TRUE(QueryTargets(name.c_str()).empty());
}

TEST_F(DosDeviceTest, QueryReportsTheCharactersStoredAndRefusesASmallBuffer) {
  const WideString name = Name("SZ");
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), HCY_TEXT("\\Device\\Null")));
  WCHAR buffer[32];
  std::fill(std::begin(buffer), std::end(buffer), HCY_TEXT('#'));
  // "\Device\Null\0\0": both terminators at the end count.
  ASSERT_EQ(QueryDosDeviceW(name.c_str(), buffer, 14), 14u);
  EXPECT_EQ(WideString(buffer, 14), WideString(HCY_TEXT("\\Device\\Null\0\0"), 14));
  std::fill(std::begin(buffer), std::end(buffer), HCY_TEXT('#'));
  EXPECT_EQ(QueryDosDeviceW(name.c_str(), buffer, 13), 0u);
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(QueryDosDeviceW(nullptr, buffer, 1), 0u);
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(QueryDosDeviceW(Name("UN").c_str(), buffer, 16), 0u);
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
}

TEST_F(DosDeviceTest, DefinitionsAreRefusedForBadArguments) {
  const WideString name = Name("C6");
  struct Case {
    const char* what;
    DWORD flags;
    LPCWSTR name;
    LPCWSTR target;
    DWORD error;
  };
  const Case cases[] = {
      {"null target", DDD_RAW_TARGET_PATH, name.c_str(), nullptr, ERROR_INVALID_PARAMETER},
      {"removal from an unknown name", DDD_REMOVE_DEFINITION, name.c_str(), nullptr, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(DefineDosDeviceW(c.flags, c.name, c.target)) << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }
  EXPECT_TRUE(QueryTargets(name.c_str()).empty());
  // Wine reads through a null name.
  if (!RunningOnWine()) {
    SetLastError(0);
    EXPECT_FALSE(DefineDosDeviceW(0, nullptr, HCY_TEXT("x")));
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  }
}

}  // namespace
}  // namespace hcy::test
