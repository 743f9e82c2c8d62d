// Keys: create, open, close, delete, enumerate, describe, and handles of deleted keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/registry/registry_test_util.h"
#include "tests/support/wine.h"

namespace hcy::test {
namespace {

std::vector<WideString> SubkeyNames(HKEY key) {
  std::vector<WideString> names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[64];
    DWORD chars = 64;
    LONG error = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (error != ERROR_SUCCESS) {
      EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
      return names;
    }
    names.emplace_back(name, chars);
  }
}

TEST(RegistryKeys, CreateMakesEveryKeyOnThePathAndReopensWithoutRegardToCase) {
  TempRegistryKey scratch;
  const HKEY base = scratch.key();
  ASSERT_NE(base, nullptr);
  DWORD disposition = 0;
  HKEY key = CreateKey(base, HCY_TEXT("SOFTWARE\\Corvantis\\Halcyra"), &disposition);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again = CreateKey(base, HCY_TEXT("software\\CORVANTIS\\halcyra\\"), &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_NE(key, again);

  HKEY middle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(base, HCY_TEXT("Software\\Corvantis"), 0, KEY_READ, &middle), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(middle), std::vector<WideString>{HCY_TEXT("Halcyra")});
  EXPECT_EQ(SubkeyNames(base), std::vector<WideString>{HCY_TEXT("SOFTWARE")});  // first case kept

  // A null or empty subkey gives a new handle to the same key.
  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKeyExW(middle, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_NE(same, middle);
  EXPECT_EQ(SubkeyNames(same), std::vector<WideString>{HCY_TEXT("Halcyra")});
  HKEY created = CreateKey(middle, HCY_TEXT(""), &disposition);
  // The key was there already; Wine reports it as made anew.
  if (!RunningOnWine()) {
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  }

  for (HKEY open : {key, again, middle, same, created}) EXPECT_EQ(RegCloseKey(open), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST(RegistryKeys, SubkeysEnumerateSortedWithExactRoom) {
  TempRegistryKey scratch;
  const HKEY base = scratch.key();
  ASSERT_NE(base, nullptr);
  HKEY parent = CreateKey(base, HCY_TEXT("Parent"));
  for (const WCHAR* name : {HCY_TEXT("beta"), HCY_TEXT("Alpha"), HCY_TEXT("gamma")}) RegCloseKey(CreateKey(parent, name));
  EXPECT_EQ(SubkeyNames(parent), (std::vector<WideString>{HCY_TEXT("Alpha"), HCY_TEXT("beta"), HCY_TEXT("gamma")}));

  WCHAR name[8] = HCY_TEXT("xxxxxxx");
  DWORD chars = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 5u);
  chars = 6;
  FILETIME time{};
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, &time), ERROR_SUCCESS);
  EXPECT_EQ(WideString(name), HCY_TEXT("Alpha"));
  EXPECT_EQ(chars, 5u);
  EXPECT_NE(time.dwHighDateTime, 0u);
  EXPECT_EQ(RegEnumKeyExW(parent, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(parent);
}

// Windows lists subkeys in the order of their upper-case names: a letter comes before '['
// and '_', which lie between the capitals and the small letters.
TEST(RegistryKeys, SubkeysSortAsTheirUpperCaseForms) {
  if (RunningOnWine()) GTEST_SKIP() << "Wine sorts subkeys by their lower-case forms";
  TempRegistryKey scratch;
  const HKEY base = scratch.key();
  ASSERT_NE(base, nullptr);
  HKEY parent = CreateKey(base, HCY_TEXT("Parent"));
  for (const WCHAR* name : {HCY_TEXT("a_b"), HCY_TEXT("A[b"), HCY_TEXT("alpha"), HCY_TEXT("aBb")}) {
    RegCloseKey(CreateKey(parent, name));
  }
  EXPECT_EQ(SubkeyNames(parent),
            (std::vector<WideString>{HCY_TEXT("aBb"), HCY_TEXT("alpha"), HCY_TEXT("A[b"), HCY_TEXT("a_b")}));
  RegCloseKey(parent);
}

TEST(RegistryKeys, QueryInfoReportsCountsAndLongestSizes) {
  TempRegistryKey scratch;
  const HKEY base = scratch.key();
  ASSERT_NE(base, nullptr);
  HKEY key = CreateKey(base, HCY_TEXT("Info"));
  RegCloseKey(CreateKey(key, HCY_TEXT("Short")));
  RegCloseKey(CreateKey(key, HCY_TEXT("LongerName")));
  ASSERT_EQ(SetValue(key, HCY_TEXT("v"), REG_BINARY, std::vector<BYTE>(40, 1)), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("longest value"), REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);

  DWORD subKeys = 0, maxSubKey = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0;
  WCHAR keyClass[4] = HCY_TEXT("xyz");
  DWORD classChars = 4;
  ASSERT_EQ(RegQueryInfoKeyW(key, keyClass, &classChars, nullptr, &subKeys, &maxSubKey, &maxClass, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  EXPECT_EQ(maxSubKey, 10u);
  EXPECT_EQ(maxClass, 0u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 13u);
  EXPECT_EQ(maxData, 40u);
  EXPECT_EQ(classChars, 0u);
  EXPECT_EQ(keyClass[0], HCY_TEXT('\0'));
  // Every out argument may be left out.
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RegistryKeys, DeleteRemovesOnlyEmptyKeys) {
  TempRegistryKey scratch;
  const HKEY base = scratch.key();
  ASSERT_NE(base, nullptr);
  HKEY parent = CreateKey(base, HCY_TEXT("A"));
  RegCloseKey(CreateKey(parent, HCY_TEXT("B\\C")));
  EXPECT_EQ(RegDeleteKeyW(parent, HCY_TEXT("B")), ERROR_ACCESS_DENIED);  // still has C
  EXPECT_EQ(RegDeleteKeyW(parent, HCY_TEXT("b\\c")), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(parent, HCY_TEXT("B\\C")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(base, HCY_TEXT("A\\B")), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(parent).empty());
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(parent, HCY_TEXT("B"), 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(gone, nullptr);
  RegCloseKey(parent);
}

TEST(RegistryKeys, HandleOfADeletedKeyReportsKeyDeleted) {
  TempRegistryKey scratch;
  const HKEY base = scratch.key();
  ASSERT_NE(base, nullptr);
  HKEY key = CreateKey(base, HCY_TEXT("Doomed\\Key"));
  ASSERT_EQ(SetValue(key, HCY_TEXT("v"), REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(base, HCY_TEXT("Doomed\\Key")), ERROR_SUCCESS);

  WCHAR name[16];
  DWORD chars = 16;
  HKEY sub = nullptr;
  EXPECT_EQ(QueryValue(key, HCY_TEXT("v")).error, ERROR_KEY_DELETED);
  EXPECT_EQ(SetValue(key, HCY_TEXT("v"), REG_DWORD, {2, 0, 0, 0}), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(key, HCY_TEXT("v")), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExW(key, HCY_TEXT("Sub"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(key, nullptr, 0, KEY_READ, &sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

}  // namespace
}  // namespace hcy::test
