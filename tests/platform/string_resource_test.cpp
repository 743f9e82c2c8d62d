// LoadStringW on a module's string table.
#include <string>

#include "tests/platform/module_fixture.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

struct StringCase {
  UINT id;
  int bufferMax;
  const char16_t* expected;  // the buffer afterwards
  int result;
};

class StringResourceTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    module_ = LoadLibraryW(u"HcyTestMod.dll");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    FreeLibrary(module_);
    ModuleTest::TearDown();
  }
  HMODULE module_ = nullptr;
};

void PrintTo(const StringCase& c, std::ostream* out) { *out << "id " << c.id << " max " << c.bufferMax; }

class StringTableTest : public StringResourceTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringTableTest, CopiesAsMuchAsFitsAndTerminates) {
  const StringCase& c = GetParam();
  WCHAR buffer[64];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(LoadStringW(module_, c.id, buffer, c.bufferMax), c.result);
  EXPECT_EQ(std::u16string(buffer), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StringTableTest,
                         ::testing::Values(StringCase{101, 64, u"Corvantis", 9}, StringCase{101, 10, u"Corvantis", 9},
                                           StringCase{101, 9, u"Corvanti", 8}, StringCase{101, 5, u"Corv", 4},
                                           StringCase{101, 1, u"", 0}, StringCase{7, 64, u"Alpha", 5},
                                           StringCase{102, 64, u"Halcyra Monitor", 15},
                                           StringCase{103, 64, u"say \"hi\"", 8},
                                           StringCase{65535, 64, u"last id", 7}));

TEST_F(StringResourceTest, MaxZeroHandsOutAPointerToTheText) {
  LPCWSTR text = nullptr;
  EXPECT_EQ(LoadStringW(module_, 500, reinterpret_cast<LPWSTR>(&text), 0), 7);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 7), u"Halcyra");
}

TEST_F(StringResourceTest, MissingIdsAndBadArgumentsReturnZero) {
  struct Failure {
    HMODULE module;
    UINT id;
    bool nullBuffer;
    DWORD error;
  } failures[] = {
      {module_, 8, false, ERROR_RESOURCE_NAME_NOT_FOUND},
      {module_, 100, false, ERROR_RESOURCE_NAME_NOT_FOUND},
      {module_, 101, true, ERROR_INVALID_PARAMETER},
      {reinterpret_cast<HMODULE>(0x4443), 101, false, ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Failure& f : failures) {
    WCHAR buffer[16] = u"untouched";
    SetLastError(0);
    EXPECT_EQ(LoadStringW(f.module, f.id, f.nullBuffer ? nullptr : buffer, 16), 0) << f.id;
    EXPECT_LAST_ERROR(f.error) << f.id;
    EXPECT_EQ(std::u16string(buffer), u"untouched") << f.id;
  }
}

TEST_F(StringResourceTest, TheTableGoesWithTheModule) {
  ASSERT_TRUE(FreeLibrary(module_));
  WCHAR buffer[16];
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module_, 101, buffer, 16), 0);
  EXPECT_LAST_ERROR(ERROR_RESOURCE_DATA_NOT_FOUND);
  module_ = LoadLibraryW(u"HcyTestMod.dll");
  ASSERT_NE(module_, nullptr);
  EXPECT_EQ(LoadStringW(module_, 101, buffer, 16), 9);
}

// The test program links the entry glue with a table of its own.
TEST(MainProgramStrings, NullModuleIsTheProgram) {
  WCHAR buffer[32];
  EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 32), 14);
  EXPECT_EQ(std::u16string(buffer), u"platform tests");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 101, buffer, 32), 0);
  EXPECT_LAST_ERROR(ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
}  // namespace hcy::test
