// The error codes of the registry calls, one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/registry/registry_test_util.h"

namespace hcy::test {
namespace {

// HKLM\Test with a value "Present" and a subkey "Sub", and handles to it opened with one
// right each.
struct Keys {
  HKEY all, read, query, set, enumerate;
};

struct ErrorCase {
  const char* what;
  std::function<LONG(const Keys&)> call;
  LONG expected;
};

HKEY Open(const char16_t* path, REGSAM access) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key), ERROR_SUCCESS);
  return key;
}

LONG Info(HKEY key) {
  DWORD values = 0;
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                          nullptr, nullptr);
}

LONG EnumValue(HKEY key, DWORD index) {
  WCHAR name[32];
  DWORD chars = 32;
  return RegEnumValueW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
}

LONG EnumKey(HKEY key, DWORD index) {
  WCHAR name[32];
  DWORD chars = 32;
  return RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
}

LONG OpenFrom(HKEY parent, const char16_t* path) {
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(parent, path, 0, KEY_READ, &key);
  if (error == ERROR_SUCCESS) RegCloseKey(key);
  return error;
}

LONG CreateFrom(HKEY parent, const char16_t* path) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (error == ERROR_SUCCESS) RegCloseKey(key);
  return error;
}

const HKEY kNotAKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7FFF0000u));

const ErrorCase kCases[] = {
    {"open a missing key", [](const Keys&) { return OpenFrom(HKEY_LOCAL_MACHINE, u"Test\\Missing"); },
     ERROR_FILE_NOT_FOUND},
    {"open under a handle that is no key", [](const Keys&) { return OpenFrom(kNotAKey, u"Test"); },
     ERROR_INVALID_HANDLE},
    {"open under HKEY_CURRENT_USER", [](const Keys&) { return OpenFrom(HKEY_CURRENT_USER, u"Test"); },
     ERROR_INVALID_HANDLE},
    {"create under HKEY_USERS", [](const Keys&) { return CreateFrom(HKEY_USERS, u"Test"); }, ERROR_INVALID_HANDLE},
    {"open with a leading backslash", [](const Keys&) { return OpenFrom(HKEY_LOCAL_MACHINE, u"\\Test"); },
     ERROR_INVALID_PARAMETER},
    {"create with a leading backslash", [](const Keys&) { return CreateFrom(HKEY_LOCAL_MACHINE, u"\\Test\\New"); },
     ERROR_INVALID_PARAMETER},
    {"open with an empty name inside the path",
     [](const Keys&) { return OpenFrom(HKEY_LOCAL_MACHINE, u"Test\\\\Sub"); }, ERROR_INVALID_PARAMETER},
    {"create a key name with a line break", [](const Keys& k) { return CreateFrom(k.all, u"two\nlines"); },
     ERROR_INVALID_PARAMETER},
    {"open without a result place",
     [](const Keys&) { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Test", 0, KEY_READ, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"create without a result place",
     [](const Keys&) {
       return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Test", 0, nullptr, 0, KEY_READ, nullptr, nullptr, nullptr);
     },
     ERROR_INVALID_PARAMETER},
    {"close a handle that is no key", [](const Keys&) { return RegCloseKey(kNotAKey); }, ERROR_INVALID_HANDLE},
    {"delete a missing key", [](const Keys& k) { return RegDeleteKeyW(k.all, u"Missing"); }, ERROR_FILE_NOT_FOUND},
    {"delete a key with subkeys", [](const Keys&) { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Test"); },
     ERROR_ACCESS_DENIED},
    {"delete HKEY_LOCAL_MACHINE", [](const Keys&) { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""); },
     ERROR_ACCESS_DENIED},
    {"delete with a null subkey", [](const Keys& k) { return RegDeleteKeyW(k.all, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"query a missing value", [](const Keys& k) { return QueryValue(k.all, u"Missing").error; },
     ERROR_FILE_NOT_FOUND},
    {"query into data without a size",
     [](const Keys& k) {
       BYTE data[8];
       return RegQueryValueExW(k.all, u"Present", nullptr, nullptr, data, nullptr);
     },
     ERROR_INVALID_PARAMETER},
    {"delete a missing value", [](const Keys& k) { return RegDeleteValueW(k.all, u"Missing"); },
     ERROR_FILE_NOT_FOUND},
    {"set a value name with a line break", [](const Keys& k) { return SetValue(k.all, u"a\nb", REG_BINARY, {1}); },
     ERROR_INVALID_PARAMETER},
    {"set from a null buffer with a size",
     [](const Keys& k) { return RegSetValueExW(k.all, u"v", 0, REG_BINARY, nullptr, 4); }, ERROR_NOACCESS},
    {"enumerate values past the end", [](const Keys& k) { return EnumValue(k.all, 1); }, ERROR_NO_MORE_ITEMS},
    {"enumerate subkeys past the end", [](const Keys& k) { return EnumKey(k.all, 1); }, ERROR_NO_MORE_ITEMS},
    {"enumerate values without a name room",
     [](const Keys& k) {
       WCHAR name[4];
       return RegEnumValueW(k.all, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr);
     },
     ERROR_INVALID_PARAMETER},
    // Rights granted when the handle was opened.
    {"query without KEY_QUERY_VALUE", [](const Keys& k) { return QueryValue(k.set, u"Present").error; },
     ERROR_ACCESS_DENIED},
    {"enumerate values without KEY_QUERY_VALUE", [](const Keys& k) { return EnumValue(k.enumerate, 0); },
     ERROR_ACCESS_DENIED},
    {"describe without KEY_QUERY_VALUE", [](const Keys& k) { return Info(k.set); }, ERROR_ACCESS_DENIED},
    {"set without KEY_SET_VALUE", [](const Keys& k) { return SetValue(k.read, u"v", REG_BINARY, {1}); },
     ERROR_ACCESS_DENIED},
    {"delete a value without KEY_SET_VALUE", [](const Keys& k) { return RegDeleteValueW(k.query, u"Present"); },
     ERROR_ACCESS_DENIED},
    {"enumerate subkeys without KEY_ENUMERATE_SUB_KEYS", [](const Keys& k) { return EnumKey(k.query, 0); },
     ERROR_ACCESS_DENIED},
    {"query with KEY_QUERY_VALUE", [](const Keys& k) { return QueryValue(k.query, u"Present").error; },
     ERROR_SUCCESS},
    {"enumerate subkeys with KEY_ENUMERATE_SUB_KEYS", [](const Keys& k) { return EnumKey(k.enumerate, 0); },
     ERROR_SUCCESS},
    {"set with KEY_SET_VALUE", [](const Keys& k) { return SetValue(k.set, u"v", REG_BINARY, {1}); }, ERROR_SUCCESS},
    {"GENERIC_READ grants queries",
     [](const Keys&) {
       HKEY key = Open(u"Test", GENERIC_READ);
       LONG error = Info(key);
       RegCloseKey(key);
       return error;
     },
     ERROR_SUCCESS},
};

TEST(RegistryErrors, EveryCallReportsItsDocumentedCode) {
  TempMachineRoot root;
  HKEY test = CreateKey(HKEY_LOCAL_MACHINE, u"Test");
  ASSERT_NE(test, nullptr);
  RegCloseKey(CreateKey(test, u"Sub"));
  ASSERT_EQ(SetValue(test, u"Present", REG_BINARY, {1, 2}), ERROR_SUCCESS);
  Keys keys{test, Open(u"Test", KEY_READ), Open(u"Test", KEY_QUERY_VALUE), Open(u"Test", KEY_SET_VALUE),
            Open(u"Test", KEY_ENUMERATE_SUB_KEYS)};
  // Registry calls return their error; none of them touches the thread's last error.
  SetLastError(0x1234);
  for (const ErrorCase& c : kCases) {
    EXPECT_EQ(c.call(keys), c.expected) << c.what;
  }
  EXPECT_EQ(GetLastError(), 0x1234u);
}

}  // namespace
}  // namespace hcy::test
