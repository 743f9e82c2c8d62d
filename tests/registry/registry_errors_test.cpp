// The error codes of the registry calls, one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/registry/registry_test_util.h"
#include "tests/support/last_error.h"
#include "tests/support/wine.h"

namespace hcy::test {
namespace {

// <scratch>\Test with a value "Present" and a subkey "Sub", handles to it opened with one
// right each, and the scratch key itself.
struct Keys {
  HKEY all, read, query, set, enumerate, base;
};

struct ErrorCase {
  const char* what;
  std::function<LONG(const Keys&)> call;
  LONG expected;
  bool wineDiffers = false;  // Wine answers otherwise than Windows: not run under Wine
};

HKEY Open(HKEY base, const WCHAR* path, REGSAM access) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(base, path, 0, access, &key), ERROR_SUCCESS);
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

LONG OpenFrom(HKEY parent, const WCHAR* path) {
  HKEY key = nullptr;
  LONG error = RegOpenKeyExW(parent, path, 0, KEY_READ, &key);
  if (error == ERROR_SUCCESS) RegCloseKey(key);
  return error;
}

LONG CreateFrom(HKEY parent, const WCHAR* path) {
  HKEY key = nullptr;
  LONG error = RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (error == ERROR_SUCCESS) RegCloseKey(key);
  return error;
}

const HKEY kNotAKey = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7FFF0000u));

const ErrorCase kCases[] = {
    {"open a missing key", [](const Keys& k) { return OpenFrom(k.base, HCY_TEXT("Test\\Missing")); },
     ERROR_FILE_NOT_FOUND},
    {"open under a handle that is no key", [](const Keys&) { return OpenFrom(kNotAKey, HCY_TEXT("Test")); },
     ERROR_INVALID_HANDLE},
    {"open with a leading backslash", [](const Keys& k) { return OpenFrom(k.base, HCY_TEXT("\\Test")); },
     ERROR_BAD_PATHNAME},
    {"create with a leading backslash", [](const Keys& k) { return CreateFrom(k.base, HCY_TEXT("\\Test\\New")); },
     ERROR_BAD_PATHNAME},
    {"repeated separators count as one",
     [](const Keys& k) { return OpenFrom(k.base, HCY_TEXT("Test\\\\Sub\\")); }, ERROR_SUCCESS},
    {"open without a result place",
     [](const Keys& k) { return RegOpenKeyExW(k.base, HCY_TEXT("Test"), 0, KEY_READ, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"create without a result place",
     [](const Keys& k) {
       return RegCreateKeyExW(k.base, HCY_TEXT("Test"), 0, nullptr, 0, KEY_READ, nullptr, nullptr, nullptr);
     },
     ERROR_INVALID_PARAMETER, true},  // Wine writes through the null pointer
    {"close a handle that is no key", [](const Keys&) { return RegCloseKey(kNotAKey); }, ERROR_INVALID_HANDLE},
    {"delete a missing key", [](const Keys& k) { return RegDeleteKeyW(k.all, HCY_TEXT("Missing")); }, ERROR_FILE_NOT_FOUND},
    {"delete a key with subkeys", [](const Keys& k) { return RegDeleteKeyW(k.base, HCY_TEXT("Test")); },
     ERROR_ACCESS_DENIED},
    {"delete HKEY_LOCAL_MACHINE", [](const Keys&) { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, HCY_TEXT("")); },
     ERROR_ACCESS_DENIED},
    {"delete with a null subkey", [](const Keys& k) { return RegDeleteKeyW(k.all, nullptr); },
     ERROR_INVALID_PARAMETER},
    {"query a missing value", [](const Keys& k) { return QueryValue(k.all, HCY_TEXT("Missing")).error; },
     ERROR_FILE_NOT_FOUND},
    {"query into data without a size",
     [](const Keys& k) {
       BYTE data[8];
       return RegQueryValueExW(k.all, HCY_TEXT("Present"), nullptr, nullptr, data, nullptr);
     },
     ERROR_INVALID_PARAMETER},
    {"delete a missing value", [](const Keys& k) { return RegDeleteValueW(k.all, HCY_TEXT("Missing")); },
     ERROR_FILE_NOT_FOUND},
    {"set from a null buffer with a size",
     [](const Keys& k) { return RegSetValueExW(k.all, HCY_TEXT("v"), 0, REG_BINARY, nullptr, 4); }, ERROR_NOACCESS},
    {"enumerate values past the end", [](const Keys& k) { return EnumValue(k.all, 1); }, ERROR_NO_MORE_ITEMS},
    {"enumerate subkeys past the end", [](const Keys& k) { return EnumKey(k.all, 1); }, ERROR_NO_MORE_ITEMS},
    {"enumerate values without a name room",
     [](const Keys& k) {
       WCHAR name[4];
       return RegEnumValueW(k.all, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr);
     },
     ERROR_INVALID_PARAMETER},
    // Rights granted when the handle was opened.
    {"query without KEY_QUERY_VALUE", [](const Keys& k) { return QueryValue(k.set, HCY_TEXT("Present")).error; },
     ERROR_ACCESS_DENIED},
    {"enumerate values without KEY_QUERY_VALUE", [](const Keys& k) { return EnumValue(k.enumerate, 0); },
     ERROR_ACCESS_DENIED},
    // Wine does not check the handle's rights here.
    {"describe without KEY_QUERY_VALUE", [](const Keys& k) { return Info(k.set); }, ERROR_ACCESS_DENIED, true},
    {"set without KEY_SET_VALUE", [](const Keys& k) { return SetValue(k.read, HCY_TEXT("v"), REG_BINARY, {1}); },
     ERROR_ACCESS_DENIED},
    {"delete a value without KEY_SET_VALUE", [](const Keys& k) { return RegDeleteValueW(k.query, HCY_TEXT("Present")); },
     ERROR_ACCESS_DENIED},
    {"enumerate subkeys without KEY_ENUMERATE_SUB_KEYS", [](const Keys& k) { return EnumKey(k.query, 0); },
     ERROR_ACCESS_DENIED},
    {"query with KEY_QUERY_VALUE", [](const Keys& k) { return QueryValue(k.query, HCY_TEXT("Present")).error; },
     ERROR_SUCCESS},
    {"enumerate subkeys with KEY_ENUMERATE_SUB_KEYS", [](const Keys& k) { return EnumKey(k.enumerate, 0); },
     ERROR_SUCCESS},
    {"set with KEY_SET_VALUE", [](const Keys& k) { return SetValue(k.set, HCY_TEXT("v"), REG_BINARY, {1}); }, ERROR_SUCCESS},
    {"GENERIC_READ grants queries",
     [](const Keys& k) {
       HKEY key = Open(k.base, HCY_TEXT("Test"), GENERIC_READ);
       LONG error = Info(key);
       RegCloseKey(key);
       return error;
     },
     ERROR_SUCCESS},
};

TEST(RegistryErrors, EveryCallReportsItsDocumentedCode) {
  TempRegistryKey scratch;
  const HKEY base = scratch.key();
  ASSERT_NE(base, nullptr);
  HKEY test = CreateKey(base, HCY_TEXT("Test"));
  ASSERT_NE(test, nullptr);
  RegCloseKey(CreateKey(test, HCY_TEXT("Sub")));
  ASSERT_EQ(SetValue(test, HCY_TEXT("Present"), REG_BINARY, {1, 2}), ERROR_SUCCESS);
  Keys keys{test,
            Open(base, HCY_TEXT("Test"), KEY_READ),
            Open(base, HCY_TEXT("Test"), KEY_QUERY_VALUE),
            Open(base, HCY_TEXT("Test"), KEY_SET_VALUE),
            Open(base, HCY_TEXT("Test"), KEY_ENUMERATE_SUB_KEYS),
            base};
  // Registry calls return their error; none of them touches the thread's last error.
  SetLastError(0x1234);
  for (const ErrorCase& c : kCases) {
    if (c.wineDiffers && RunningOnWine()) continue;
    EXPECT_EQ(c.call(keys), c.expected) << c.what;
  }
  // Wine's registry calls set the last error on the way.
  if (!RunningOnWine()) {
    EXPECT_LAST_ERROR(0x1234u);
  }
}

}  // namespace
}  // namespace hcy::test
