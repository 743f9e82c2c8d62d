// The Linux layer's keys: last-write times from the registry file, and key handles that are
// no kernel handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/registry/registry_linux_util.h"

namespace hcy::test {
namespace {

ULONGLONG LastWrite(HKEY key) {
  FILETIME time{};
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &time),
            ERROR_SUCCESS);
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

TEST(RegistryKeysLinux, LastWriteTimeMovesOnlyForTheChangedKey) {
  TempMachineRoot root;
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Changed")));
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Untouched")));
  // Date the file back to 2001: read afresh, every key was last written then.
  ASSERT_TRUE(ForgetRegistry(root));
  struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, RegistryFile(root).c_str(), times, 0), 0);
  constexpr ULONGLONG k2001 = (978307200ULL + 11644473600ULL) * 10000000ULL;
  HKEY changed = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Changed"));
  HKEY untouched = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Untouched"));
  EXPECT_EQ(LastWrite(changed), k2001);

  ASSERT_EQ(SetValue(changed, HCY_TEXT("v"), REG_DWORD, {1, 2, 3, 4}), ERROR_SUCCESS);
  EXPECT_GT(LastWrite(changed), k2001);
  EXPECT_EQ(LastWrite(untouched), k2001);
  EXPECT_EQ(LastWrite(HKEY_LOCAL_MACHINE), k2001);
  RegCloseKey(CreateKey(untouched, HCY_TEXT("Child")));  // a new subkey changes its parent
  EXPECT_GT(LastWrite(untouched), k2001);
  RegCloseKey(changed);
  RegCloseKey(untouched);
}

std::u16string KeyChain(size_t levels) {
  std::u16string path;
  for (size_t i = 0; i < levels; ++i) path += i == 0 ? u"k" : u"\\k";
  return path;
}

// A key 512 levels below HKEY_LOCAL_MACHINE can be made; none deeper, neither in one call
// nor below a handle, and a refused call leaves the registry as it was.
TEST(RegistryKeysLinux, NoKeyIsMadeDeeperThan512Levels) {
  TempMachineRoot root;
  HKEY deepest = CreateKey(HKEY_LOCAL_MACHINE, KeyChain(512).c_str());
  ASSERT_NE(deepest, nullptr);
  const std::string before = ReadText(RegistryFile(root));
  struct TooDeep {
    HKEY base;
    std::u16string subKey;
  };
  const TooDeep cases[] = {{HKEY_LOCAL_MACHINE, KeyChain(513)}, {deepest, u"k"}, {deepest, u"x\\y"}};
  for (const TooDeep& c : cases) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(c.base, c.subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
  }
  EXPECT_EQ(ReadText(RegistryFile(root)), before);
  RegCloseKey(deepest);
}

TEST(RegistryKeysLinux, KeysAreNotClosedThroughCloseHandle) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("SOFTWARE"));
  ASSERT_NE(key, nullptr);
  EXPECT_FALSE(CloseHandle(key));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// The registry file holds one name a line, so names with line breaks are refused (the system
// takes them).
TEST(RegistryKeysLinux, NamesWithLineBreaksAreRefused) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Test"));
  ASSERT_NE(key, nullptr);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, HCY_TEXT("two\nlines"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetValue(key, HCY_TEXT("a\nb"), REG_BINARY, {1}), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

// The layer keeps the machine's hive alone; the user hives are no keys.
TEST(RegistryKeysLinux, OnlyTheMachineHiveExists) {
  TempMachineRoot root;
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, HCY_TEXT("Test"), 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCreateKeyExW(HKEY_USERS, HCY_TEXT("Test"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace hcy::test
