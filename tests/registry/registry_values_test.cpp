// Values: query sizes, ERROR_MORE_DATA, creation order, replacement, default value and
// names that compare without regard to case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/registry/registry_test_util.h"
#include "tests/support/wine.h"

namespace hcy::test {
namespace {

struct EnumeratedValue {
  WideString name;
  DWORD type;
  std::vector<BYTE> data;
  bool operator==(const EnumeratedValue&) const = default;
};

std::vector<EnumeratedValue> AllValues(HKEY key) {
  std::vector<EnumeratedValue> values;
  for (DWORD index = 0;; ++index) {
    WCHAR name[64];
    DWORD chars = 64;
    DWORD type = 0;
    BYTE data[64];
    DWORD size = sizeof data;
    LONG error = RegEnumValueW(key, index, name, &chars, nullptr, &type, data, &size);
    if (error != ERROR_SUCCESS) {
      EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
      return values;
    }
    values.push_back({WideString(name, chars), type, std::vector<BYTE>(data, data + size)});
  }
}

class RegistryValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(scratch_.key(), nullptr);
    ASSERT_NE(key_ = CreateKey(scratch_.key(), HCY_TEXT("Values")), nullptr);
  }
  void TearDown() override { RegCloseKey(key_); }
  TempRegistryKey scratch_;
  HKEY key_ = nullptr;
};

TEST_F(RegistryValues, QueryReportsTheNeededSize) {
  std::vector<BYTE> text = Utf16Bytes(HCY_TEXT("ten bytes"));  // 9 characters + terminator = 20 bytes
  ASSERT_EQ(SetValue(key_, HCY_TEXT("Text"), REG_SZ, text), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueExW(key_, HCY_TEXT("Text"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(RegQueryValueExW(key_, HCY_TEXT("Text"), nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  BYTE buffer[32] = {};
  size = 19;
  type = 0;
  EXPECT_EQ(RegQueryValueExW(key_, HCY_TEXT("Text"), nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(type, REG_SZ);
  size = 20;
  EXPECT_EQ(RegQueryValueExW(key_, HCY_TEXT("Text"), nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + size), text);

  // An empty value fits any buffer, also one of 0 bytes.
  ASSERT_EQ(RegSetValueExW(key_, HCY_TEXT("Empty"), 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key_, HCY_TEXT("Empty"), nullptr, &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(type, REG_BINARY);
}

TEST_F(RegistryValues, EnumerateInCreationOrderAndReplacementKeepsThePlace) {
  // Windows keeps values in the order they were made; Wine keeps them sorted by name.
  if (RunningOnWine()) GTEST_SKIP() << "Wine enumerates values sorted by name";
  ASSERT_EQ(SetValue(key_, HCY_TEXT("Zeta"), REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key_, HCY_TEXT("alpha"), REG_BINARY, {2}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key_, HCY_TEXT("Mid"), REG_BINARY, {3}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key_, HCY_TEXT("ALPHA"), REG_SZ, Utf16Bytes(HCY_TEXT("x"))), ERROR_SUCCESS);  // same value, first case kept
  EXPECT_EQ(AllValues(key_), (std::vector<EnumeratedValue>{{HCY_TEXT("Zeta"), REG_DWORD, {1, 0, 0, 0}},
                                                            {HCY_TEXT("alpha"), REG_SZ, Utf16Bytes(HCY_TEXT("x"))},
                                                            {HCY_TEXT("Mid"), REG_BINARY, {3}}}));
  ASSERT_EQ(RegDeleteValueW(key_, HCY_TEXT("zeta")), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key_, HCY_TEXT("Zeta"), REG_BINARY, {4}), ERROR_SUCCESS);  // a new value goes last
  EXPECT_EQ(AllValues(key_), (std::vector<EnumeratedValue>{{HCY_TEXT("alpha"), REG_SZ, Utf16Bytes(HCY_TEXT("x"))},
                                                            {HCY_TEXT("Mid"), REG_BINARY, {3}},
                                                            {HCY_TEXT("Zeta"), REG_BINARY, {4}}}));
}

TEST_F(RegistryValues, EnumerateChecksNameAndDataRoom) {
  ASSERT_EQ(SetValue(key_, HCY_TEXT("Name"), REG_BINARY, {1, 2, 3, 4, 5, 6}), ERROR_SUCCESS);
  WCHAR name[8] = {};
  BYTE data[8] = {};
  DWORD type = 0;

  DWORD chars = 4, size = sizeof data;  // "Name" needs 5 with its terminator
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &chars, nullptr, nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(chars, 4u);

  chars = 5;
  size = 5;
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);

  chars = 5;
  size = 6;
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(WideString(name), HCY_TEXT("Name"));
  EXPECT_EQ(chars, 4u);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 6u);

  chars = 8;
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  chars = 8;
  EXPECT_EQ(RegEnumValueW(key_, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

// A listing in progress sees what this process changed through another handle of the same
// key: the next index is read after the change. Names sort as they were made, so the order
// is the same on every registry.
TEST_F(RegistryValues, AListingSeesChangesMadeThroughAnotherHandle) {
  HKEY other = nullptr;
  ASSERT_EQ(RegOpenKeyExW(scratch_.key(), HCY_TEXT("Values"), 0, KEY_ALL_ACCESS, &other), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key_, HCY_TEXT("A"), REG_BINARY, {1}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key_, HCY_TEXT("B"), REG_BINARY, {2}), ERROR_SUCCESS);
  RegCloseKey(CreateKey(key_, HCY_TEXT("KA")));
  auto valueAt = [&](DWORD index) {
    WCHAR name[8];
    DWORD chars = 8;
    LONG error = RegEnumValueW(key_, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    return error == ERROR_SUCCESS ? WideString(name, chars) : HCY_TEXT("error ") + Wide(std::to_string(error));
  };
  auto subkeyAt = [&](DWORD index) {
    WCHAR name[8];
    DWORD chars = 8;
    LONG error = RegEnumKeyExW(key_, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    return error == ERROR_SUCCESS ? WideString(name, chars) : HCY_TEXT("error ") + Wide(std::to_string(error));
  };
  const WideString noMore = HCY_TEXT("error ") + Wide(std::to_string(ERROR_NO_MORE_ITEMS));

  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(valueAt(0), HCY_TEXT("A"));
  ASSERT_EQ(SetValue(other, HCY_TEXT("C"), REG_BINARY, {3}), ERROR_SUCCESS);
  EXPECT_EQ(valueAt(2), HCY_TEXT("C"));
  ASSERT_EQ(RegDeleteValueW(other, HCY_TEXT("B")), ERROR_SUCCESS);
  EXPECT_EQ(valueAt(1), HCY_TEXT("C"));
  EXPECT_EQ(valueAt(2), noMore);

  EXPECT_EQ(subkeyAt(0), HCY_TEXT("KA"));
  RegCloseKey(CreateKey(other, HCY_TEXT("KB")));
  EXPECT_EQ(subkeyAt(1), HCY_TEXT("KB"));
  ASSERT_EQ(RegDeleteKeyW(other, HCY_TEXT("KA")), ERROR_SUCCESS);
  EXPECT_EQ(subkeyAt(0), HCY_TEXT("KB"));
  EXPECT_EQ(subkeyAt(1), noMore);
  RegCloseKey(other);
}

TEST_F(RegistryValues, NamesCompareWithoutRegardToCase) {
  struct Case {
    const WCHAR* stored;
    const WCHAR* asked;
  };
  const Case cases[] = {
      {HCY_TEXT("TransmissionRetryTimeout"), HCY_TEXT("transmissionretrytimeout")},
      {HCY_TEXT("\u00c4rger"), HCY_TEXT("\u00e4RGER")},                          // Latin-1
      {HCY_TEXT("\u041f\u0440\u0438\u0432\u0435\u0442"), HCY_TEXT("\u041f\u0420\u0418\u0412\u0415\u0422")},  // Cyrillic
      {HCY_TEXT("\u03a3\u03bf\u03c6\u03af\u03b1"), HCY_TEXT("\u03c3\u039f\u03a6\u038a\u0391")},  // Greek
      {HCY_TEXT("\u1ea0\u01cd\u0187"), HCY_TEXT("\u1ea1\u01ce\u0188")},  // Latin Extended Additional and B
      {HCY_TEXT("\u0531\u0532"), HCY_TEXT("\u0561\u0562")},                // Armenian
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    ASSERT_EQ(SetValue(key_, c.stored, REG_BINARY, {7}), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(key_, c.asked).data, std::vector<BYTE>{7});
    HKEY sub = CreateKey(key_, c.stored);
    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key_, c.asked, 0, KEY_READ, &same), ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(same);
  }
  // Names that differ in more than case stay apart.
  EXPECT_EQ(QueryValue(key_, HCY_TEXT("\u00c4rge")).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryValue(key_, HCY_TEXT("Arger")).error, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryValues, NullAndEmptyNameAreTheDefaultValue) {
  ASSERT_EQ(SetValue(key_, nullptr, REG_SZ, Utf16Bytes(HCY_TEXT("default"))), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(key_, HCY_TEXT("")).data, Utf16Bytes(HCY_TEXT("default")));
  ASSERT_EQ(RegDeleteValueW(key_, HCY_TEXT("")), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(key_, nullptr).error, ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace hcy::test
