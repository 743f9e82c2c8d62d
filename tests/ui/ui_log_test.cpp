// The UI program's log in its account's folder: what a user plants in the
// shared data folder never receives another account's lines, and old files of
// the folder are swept.
#include "ui/ui_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "platform/platform_cxx.h"
#include "platform/platform_test.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

const char16_t kDataFolder[] = u"C:\\ProgramData\\Corvantis\\Halcyra";

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UiLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Data());
    fs::create_directories(root_.At("victim"));
    std::ofstream(Victim()) << "victim\n";
    SYSTEMTIME now{2021, 6, 4, 10, 9, 0, 0, 0};
    PlatformTestSetClock(&now, 0);
  }
  void TearDown() override { PlatformTestClearClock(); }

  std::string Data() const { return root_.At("drive_c/ProgramData/Corvantis/Halcyra"); }
  std::string Own() const {
    return Data() + "/UI-" + (getuid() == 0 ? std::string("S-1-5-18") : "S-1-5-21-0-0-0-" + std::to_string(getuid()));
  }
  std::string Victim() const { return root_.At("victim/file"); }

  TempMachineRoot root_;
};

TEST_F(UiLogTest, PlantedLinksAndForeignFoldersReceiveNothing) {
  struct {
    const char *name;
    std::function<void()> plant;
    bool needsRoot;
  } cases[] = {
      {"the shared folder's file of the day is a link",
       [&] { fs::create_symlink(Victim(), Data() + "/zolUI_20210610.log"); }, false},
      {"the account's folder is a link", [&] { fs::create_directory_symlink(root_.At("victim"), Own()); }, false},
      {"the folder belongs to another account",
       [&] {
         fs::create_directory(Own());
         ASSERT_EQ(chown(Own().c_str(), 65534, 65534), 0);
       },
       true},
      {"the day's file is a link",
       [&] {
         fs::create_directory(Own());
         fs::create_symlink(Victim(), Own() + "/zolUI_20210610.log");
       },
       false},
      {"the day's file is a second name of another file",
       [&] {
         fs::create_directory(Own());
         fs::create_hard_link(Victim(), Own() + "/zolUI_20210610.log");
       },
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    std::error_code ignored;
    fs::remove_all(Own(), ignored);
    fs::remove(Data() + "/zolUI_20210610.log", ignored);
    c.plant();
    hcy::ui::UiLog log = hcy::ui::UiLogFor(kDataFolder);
    hcy::ui::LogStep(log, "zolMonitorUI", "Start", u"Job:1");
    EXPECT_EQ(ReadAll(Victim()), "victim\n");
    EXPECT_EQ(fs::directory_iterator(root_.At("victim"))->path().filename(), "file");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_.At("victim")), fs::directory_iterator()), 1);
  }
}

TEST_F(UiLogTest, KeepsTheDaysFileAndTheNineteenBefore) {
  fs::create_directory(Own());
  const std::set<std::string> kept = {"zolUI_20210522.log", "zolUI_20210601.log", "zolUI_20210610.log",
                                      "ZOLUI_20210609.LOG"};
  const std::set<std::string> swept = {"zolUI_20210521.log", "zolUI_20210611.log", "zolUI_old.log"};
  for (const auto &names : {kept, swept}) {
    for (const std::string &name : names) std::ofstream(Own() + "/" + name) << "x";
  }
  std::ofstream(Data() + "/zolUI_20200101.log") << "not the program's to sweep";
  hcy::ui::UiLog log = hcy::ui::UiLogFor(kDataFolder);
  EXPECT_TRUE(log.refusal.empty()) << log.refusal;
  std::set<std::string> left;
  for (const auto &entry : fs::directory_iterator(Own())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, kept);
  EXPECT_TRUE(fs::exists(Data() + "/zolUI_20200101.log"));
}

}  // namespace
}  // namespace hcy::test
