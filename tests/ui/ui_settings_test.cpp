// The UI program's data folder and connect time-out, and its log lines.
#include "ui/ui_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform_cxx.h"
#include "platform/platform_test.h"
#include "tests/support/temp_machine_root.h"
#include "ui/ui_log.h"

namespace hcy::test {
namespace {

TEST(UiSettings, DataFolderFromTheArgumentOrTheCommonFolder) {
  TempMachineRoot root;
  struct {
    std::u16string given;
    std::u16string folder;
  } cases[] = {
      {u"", u"C:\\ProgramData\\Corvantis\\Halcyra"},
      {u"D:\\Data\\Halcyra", u"D:\\Data\\Halcyra"},
      {u"D:\\Data\\Halcyra\\", u"D:\\Data\\Halcyra"},
  };
  for (const auto& c : cases) EXPECT_EQ(hcy::ui::ResolveDataFolder(c.given), c.folder);
}

TEST(UiSettings, ConnectTimeoutFromTheRegistry) {
  TempMachineRoot root;
  EXPECT_EQ(hcy::ui::ConnectTimeoutMs(), hcy::ui::kDefaultConnectTimeoutSeconds * 1000);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, hcy::ui::kProductKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  struct {
    const char* name;
    DWORD type;
    DWORD value;
    DWORD expectedMs;
  } cases[] = {
      {"seconds as a DWORD", REG_DWORD, 2, 2000},
      {"zero keeps the default", REG_DWORD, 0, hcy::ui::kDefaultConnectTimeoutSeconds * 1000},
      {"another type keeps the default", REG_BINARY, 2, hcy::ui::kDefaultConnectTimeoutSeconds * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(RegSetValueExW(key, hcy::ui::kConnectTimeoutValue, 0, c.type, reinterpret_cast<const BYTE*>(&c.value),
                             sizeof c.value),
              ERROR_SUCCESS);
    EXPECT_EQ(hcy::ui::ConnectTimeoutMs(), c.expectedMs);
  }
  RegCloseKey(key);
}

TEST(UiLog, AppendsOneLinePerStepToTheDaysFileOfItsAccount) {
  TempMachineRoot root;
  SYSTEMTIME now{2026, 12, 2, 22, 9, 5, 7, 0};
  PlatformTestSetClock(&now, 60);
  std::filesystem::create_directories(root.At("drive_c/ProgramData/Corvantis/Halcyra"));
  hcy::ui::UiLog log = hcy::ui::UiLogFor(u"C:\\ProgramData\\Corvantis\\Halcyra");
  std::string sid = getuid() == 0 ? "S-1-5-18" : "S-1-5-21-0-0-0-" + std::to_string(getuid());
  EXPECT_EQ(log.path, u"C:\\ProgramData\\Corvantis\\Halcyra\\UI-" + hcy::Wide(sid) + u"\\zolUI_20261222.log");
  hcy::ui::LogStep(log, "zolMonitorUI", "Start", u"Job:1");
  hcy::ui::LogStep(log, "zolMonitorUI : Outcome", "completed", u"Document:\"R\u00e9sum\u00e9, v2\"");
  PlatformTestClearClock();
  std::ifstream in(root.At("drive_c/ProgramData/Corvantis/Halcyra/UI-" + sid + "/zolUI_20261222.log"),
                   std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "2026-12-22 09:05:07,zolMonitorUI,Start,Job:1\r\n"
            "2026-12-22 09:05:07,zolMonitorUI : "
            "Outcome,completed,Document:\"R\xc3\xa9sum\xc3\xa9, v2\"\r\n");
}

}  // namespace
}  // namespace hcy::test
