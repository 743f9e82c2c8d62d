// Keys: create, open, close, delete, enumerate, describe, and handles of deleted keys.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/registry/registry_test_util.h"

namespace hcy::test {
namespace {

std::vector<std::u16string> SubkeyNames(HKEY key) {
  std::vector<std::u16string> names;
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

ULONGLONG LastWrite(HKEY key) {
  FILETIME time{};
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &time),
            ERROR_SUCCESS);
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

TEST(RegistryKeys, CreateMakesEveryKeyOnThePathAndReopensWithoutRegardToCase) {
  TempMachineRoot root;
  DWORD disposition = 0;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvantis\\Halcyra", &disposition);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again = CreateKey(HKEY_LOCAL_MACHINE, u"software\\CORVANTIS\\halcyra\\", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  EXPECT_NE(key, again);

  HKEY middle = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Corvantis", 0, KEY_READ, &middle), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(middle), std::vector<std::u16string>{u"Halcyra"});
  EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<std::u16string>{u"SOFTWARE"});  // first case kept

  // A null or empty subkey gives a new handle to the same key.
  HKEY same = nullptr;
  ASSERT_EQ(RegOpenKeyExW(middle, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_NE(same, middle);
  EXPECT_EQ(SubkeyNames(same), std::vector<std::u16string>{u"Halcyra"});
  HKEY created = CreateKey(middle, u"", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  for (HKEY open : {key, again, middle, same, created}) EXPECT_EQ(RegCloseKey(open), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // Keys are not closed through CloseHandle.
  HKEY other = CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE");
  EXPECT_FALSE(CloseHandle(other));
  EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
}

TEST(RegistryKeys, SubkeysEnumerateSortedWithExactRoom) {
  TempMachineRoot root;
  HKEY parent = CreateKey(HKEY_LOCAL_MACHINE, u"Parent");
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) RegCloseKey(CreateKey(parent, name));
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));

  WCHAR name[8] = u"xxxxxxx";
  DWORD chars = 5;  // "Alpha" needs 6 with its terminator
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 5u);
  chars = 6;
  FILETIME time{};
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &chars, nullptr, nullptr, nullptr, &time), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Alpha");
  EXPECT_EQ(chars, 5u);
  EXPECT_NE(time.dwHighDateTime, 0u);
  EXPECT_EQ(RegEnumKeyExW(parent, 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(parent);
}

TEST(RegistryKeys, QueryInfoReportsCountsAndLongestSizes) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Info");
  RegCloseKey(CreateKey(key, u"Short"));
  RegCloseKey(CreateKey(key, u"LongerName"));
  ASSERT_EQ(SetValue(key, u"v", REG_BINARY, std::vector<BYTE>(40, 1)), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, u"longest value", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);

  DWORD subKeys = 0, maxSubKey = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0;
  WCHAR keyClass[4] = u"xyz";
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
  EXPECT_EQ(keyClass[0], u'\0');
  // Every out argument may be left out.
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RegistryKeys, LastWriteTimeMovesOnlyForTheChangedKey) {
  TempMachineRoot root;
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Changed"));
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Untouched"));
  // Date the file back to 2001: read afresh, every key was last written then.
  ASSERT_TRUE(ForgetRegistry(root));
  struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, RegistryFile(root).c_str(), times, 0), 0);
  constexpr ULONGLONG k2001 = (978307200ULL + 11644473600ULL) * 10000000ULL;
  HKEY changed = CreateKey(HKEY_LOCAL_MACHINE, u"Changed");
  HKEY untouched = CreateKey(HKEY_LOCAL_MACHINE, u"Untouched");
  EXPECT_EQ(LastWrite(changed), k2001);

  ASSERT_EQ(SetValue(changed, u"v", REG_DWORD, {1, 2, 3, 4}), ERROR_SUCCESS);
  EXPECT_GT(LastWrite(changed), k2001);
  EXPECT_EQ(LastWrite(untouched), k2001);
  EXPECT_EQ(LastWrite(HKEY_LOCAL_MACHINE), k2001);
  RegCloseKey(CreateKey(untouched, u"Child"));  // a new subkey changes its parent
  EXPECT_GT(LastWrite(untouched), k2001);
  RegCloseKey(changed);
  RegCloseKey(untouched);
}

TEST(RegistryKeys, DeleteRemovesOnlyEmptyKeys) {
  TempMachineRoot root;
  HKEY parent = CreateKey(HKEY_LOCAL_MACHINE, u"A");
  RegCloseKey(CreateKey(parent, u"B\\C"));
  EXPECT_EQ(RegDeleteKeyW(parent, u"B"), ERROR_ACCESS_DENIED);  // still has C
  EXPECT_EQ(RegDeleteKeyW(parent, u"b\\c"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(parent, u"B\\C"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"A\\B"), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(parent).empty());
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExW(parent, u"B", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(gone, nullptr);
  RegCloseKey(parent);
}

TEST(RegistryKeys, HandleOfADeletedKeyReportsKeyDeleted) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Doomed\\Key");
  ASSERT_EQ(SetValue(key, u"v", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Doomed\\Key"), ERROR_SUCCESS);

  WCHAR name[16];
  DWORD chars = 16;
  HKEY sub = nullptr;
  EXPECT_EQ(QueryValue(key, u"v").error, ERROR_KEY_DELETED);
  EXPECT_EQ(SetValue(key, u"v", REG_DWORD, {2, 0, 0, 0}), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(key, nullptr, 0, KEY_READ, &sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

}  // namespace
}  // namespace hcy::test
