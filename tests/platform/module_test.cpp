// LoadLibraryW, GetProcAddress, FreeLibrary and DllMain through the entry glue.
#include <fstream>

#include "tests/platform/module_fixture.h"
#include "tests/platform/printable.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(ModuleTest, BareNameLoadsFromTheSystemFolderAndRunsDllMain) {
  HMODULE module = LoadLibraryW(u"hcytestmod");  // no extension: ".dll" is implied
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(Events(), (Lines{Event("attach", module)}));

  auto answer = Export<int()>(module, "HcyTestModuleAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(Export<HMODULE()>(module, "HcyTestModuleSelf")(), module);
  EXPECT_EQ(Export<BOOL()>(module, "HcyTestModuleThreadCallsDisabled")(), TRUE);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(Events(), (Lines{Event("attach", module), Event("detach", module)}));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "HcyTestModuleAnswer"), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(module));
}

TEST_F(ModuleTest, TheSameFileLoadedTwiceIsOneCountedModule) {
  HMODULE first = LoadLibraryW(u"C:\\Windows\\System32\\HcyTestMod.dll");
  ASSERT_NE(first, nullptr);
  HMODULE second = LoadLibraryW(u"c:/windows/system32/HCYTESTMOD.DLL");
  EXPECT_EQ(second, first);
  EXPECT_EQ(Events(), (Lines{Event("attach", first)}));

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Events(), (Lines{Event("attach", first)}));  // still loaded once
  EXPECT_NE(GetProcAddress(second, "HcyTestModuleAnswer"), nullptr);
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(Events(), (Lines{Event("attach", first), Event("detach", first)}));
}

TEST_F(ModuleTest, ARefusedAttachUndoesTheLoad) {
  setenv("HCY_TEST_MODULE_FAIL_ATTACH", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"HcyTestMod.dll"), nullptr);
  EXPECT_LAST_ERROR(ERROR_DLL_INIT_FAILED);
  std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].substr(0, 7), "attach ");
  EXPECT_EQ(events[1], "detach " + events[0].substr(7));  // same handle, unloaded at once

  unsetenv("HCY_TEST_MODULE_FAIL_ATTACH");
  HMODULE module = LoadLibraryW(u"HcyTestMod.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Events().size(), 3u);  // attached anew: the refused load left nothing behind
  EXPECT_TRUE(FreeLibrary(module));
}

struct LoadFailure {
  const char16_t* name;
  DWORD error;
};

void PrintTo(const LoadFailure& c, std::ostream* out) { *out << Printable(c.name) << " -> " << c.error; }

class LoadFailureTest : public ModuleTest, public ::testing::WithParamInterface<LoadFailure> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    std::ofstream(root_.At("drive_c/Windows/System32/notalibrary.dll")) << "MZ but not really a library";
  }
};

TEST_P(LoadFailureTest, ReportsWhyTheModuleCouldNotBeLoaded) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(reinterpret_cast<LPCWSTR>(GetParam().name)), nullptr);
  EXPECT_LAST_ERROR(GetParam().error);
  EXPECT_TRUE(Events().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFailureTest,
    ::testing::Values(LoadFailure{u"missing.dll", ERROR_MOD_NOT_FOUND},
                      LoadFailure{u"C:\\No\\Such\\Folder\\HcyTestMod.dll", ERROR_MOD_NOT_FOUND},
                      LoadFailure{u"Q:\\HcyTestMod.dll", ERROR_MOD_NOT_FOUND},
                      LoadFailure{u"", ERROR_MOD_NOT_FOUND},
                      LoadFailure{u"notalibrary.dll", ERROR_BAD_EXE_FORMAT},
                      LoadFailure{u"C:\\Windows\\System32.", ERROR_ACCESS_DENIED},
                      LoadFailure{u"C:\\Windows\\bad|name.dll", ERROR_INVALID_NAME}));

TEST_F(ModuleTest, NullNameIsAnInvalidParameter) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST_F(ModuleTest, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryW(u"HcyTestMod.dll");
  ASSERT_NE(module, nullptr);
  for (const char* name : {"NoSuchExport", "GetLastError", "DllMain"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, name), nullptr) << name;
    EXPECT_LAST_ERROR(ERROR_PROC_NOT_FOUND) << name;
  }
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x4443), "HcyTestModuleAnswer"), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleTest, ALibraryWithoutGlueIsAModuleToo) {
  HMODULE module = LoadLibraryW(u"HcyPlain.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(LoadLibraryW(u"hcyplain.dll"), module);
  auto value = Export<int()>(module, "HcyPlainModuleValue");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 7);
  EXPECT_TRUE(DisableThreadLibraryCalls(module));

  WCHAR text[16];
  SetLastError(0);
  EXPECT_EQ(LoadStringW(module, 1, text, 16), 0);
  EXPECT_LAST_ERROR(ERROR_RESOURCE_NAME_NOT_FOUND);

  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(DisableThreadLibraryCalls(module));  // one reference is left
  EXPECT_TRUE(FreeLibrary(module));
  SetLastError(0);
  EXPECT_FALSE(DisableThreadLibraryCalls(module));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

TEST(ModuleHandles, DisableThreadLibraryCallsRefusesWhatIsNoModule) {
  for (HMODULE module : {static_cast<HMODULE>(nullptr), reinterpret_cast<HMODULE>(0x4443)}) {
    SetLastError(0);
    EXPECT_FALSE(DisableThreadLibraryCalls(module));
    EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  }
}

}  // namespace
}  // namespace hcy::test
