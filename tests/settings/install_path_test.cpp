// The install path lookup: the settings file first, then the product's registry value.
#include "settings/install_path.h"

#include "log/log_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform_cxx.h"
#include "tests/log/held_file.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

const char16_t kProductKey[] = u"SOFTWARE\\Corvantis\\Halcyra";
const char16_t kSettingsFile[] = u"C:\\ProgramData\\Corvantis\\Halcyra\\UserSetting.xml";
const char kDataFolderInRoot[] = "drive_c/ProgramData/Corvantis/Halcyra";
const uid_t kOtherUser = 1234;

class InstallPathTest : public ::testing::Test {
 protected:
  std::string SettingsHostPath() const { return root_.At(std::string(kDataFolderInRoot) + "/UserSetting.xml"); }

  void StoreSettings(const std::string& bytes, mode_t mode = 0644, uid_t owner = 0, gid_t group = 0) {
    std::filesystem::create_directories(root_.At(kDataFolderInRoot));
    std::ofstream(SettingsHostPath(), std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(chown(SettingsHostPath().c_str(), owner, group), 0);
    ASSERT_EQ(chmod(SettingsHostPath().c_str(), mode), 0);
  }

  // Stores InstallDir as REG_SZ with its terminator.
  void StoreInstallDir(const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // LoadRegAppPath into a cleared 512-character buffer: the folder, or nothing on FALSE.
  std::optional<std::u16string> Lookup() {
    WCHAR path[INSTALL_PATH_CAPACITY] = {};
    if (!LoadRegAppPath(path)) return std::nullopt;
    return std::u16string(path);
  }

  // The lines the lookup logged: tag, result and detail of each.
  std::vector<std::string> LoggedLines() const {
    std::vector<std::string> lines;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root_.At(kDataFolderInRoot), error)) {
      if (entry.path().extension() != ".log") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t at = 0;
        for (int field = 0; field < 3 && at != std::string::npos; ++field) at = line.find(',', at + 1);
        lines.push_back(at == std::string::npos ? line : line.substr(at + 1));
      }
    }
    return lines;
  }

  void SetUp() override {
    ASSERT_TRUE(LogInitialize());
    std::filesystem::create_directories(root_.At(kDataFolderInRoot));
    PrepareLogPath();
  }
  void TearDown() override { LogRelease(); }

  TempMachineRoot root_;
};

std::string Element(const std::string& text) { return "<Settings><CurrentPath>" + text + "</CurrentPath></Settings>"; }

TEST_F(InstallPathTest, SettingsFileCasesWithTheRegistryBehind) {
  const std::string ascii255(255, 'a');
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::u16string> expected;  // the registry holds R:\Registry with a backslash
  };
  const Case cases[] = {
      {"trailing backslash kept from the file", Element("D:\\Apps\\Viewer\\"), u"D:\\Apps\\Viewer\\"},
      {"last of two elements", "<a><CurrentPath>D:\\First</CurrentPath><CurrentPath>D:\\Second</CurrentPath></a>",
       u"D:\\Second"},
      {"empty element", Element(""), u"R:\\Registry"},
      {"255 characters", Element(ascii255), Wide(ascii255)},
      {"255 characters from 258 bytes", Element(std::string(252, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9"),
       Wide(std::string(252, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9")},
      {"256 characters", Element(std::string(256, 'a')), u"R:\\Registry"},
      {"259 bytes", Element(std::string(259, 'a')), u"R:\\Registry"},
      {"260 bytes", Element(std::string(260, 'a')), u"R:\\Registry"},
      {"tag at the first byte", "<CurrentPath>D:\\Apps</CurrentPath>", u"R:\\Registry"},
      {"tag at the second byte", " <CurrentPath>D:\\Apps</CurrentPath>", u"D:\\Apps"},
      {"other letter case", "<a><currentpath>D:\\Apps</currentpath></a>", u"R:\\Registry"},
      {"space inside the brackets", "<a>< CurrentPath>D:\\Apps</ CurrentPath></a>", u"R:\\Registry"},
      {"closing tag missing", "<a><CurrentPath>D:\\Apps</a>", u"R:\\Registry"},
      {"closing tag only before the opening one", "<a></CurrentPath><CurrentPath>D:\\Apps", u"R:\\Registry"},
      {"text runs to the last closing tag", "<a><CurrentPath>D:\\Apps</CurrentPath>x</CurrentPath></a>",
       u"D:\\Apps</CurrentPath>x"},
      {"entities kept", Element("D:\\A&amp;B &#65;"), u"D:\\A&amp;B &#65;"},
      {"multibyte text", Element("D:\\\xE6\x96\x87\xE6\x9B\xB8"), u"D:\\\u6587\u66F8"},
      {"empty file", "", u"R:\\Registry"},
  };
  StoreInstallDir(u"R:\\Registry\\");
  for (const Case& c : cases) {
    StoreSettings(c.file);
    EXPECT_EQ(Lookup(), c.expected) << c.name;
  }
}

TEST_F(InstallPathTest, RegistryCasesWithoutASettingsFile) {
  struct Case {
    const char* name;
    std::u16string stored;
    std::optional<std::u16string> expected;
  };
  const Case cases[] = {
      {"trailing backslash stripped", u"D:\\Apps\\Viewer\\", u"D:\\Apps\\Viewer"},
      {"only one backslash stripped", u"D:\\Apps\\\\", u"D:\\Apps\\"},
      {"empty text", u"", u""},
      {"255 characters", std::u16string(255, u'r'), std::u16string(255, u'r')},
      {"256 characters", std::u16string(256, u'r'), std::nullopt},
  };
  for (const Case& c : cases) {
    StoreInstallDir(c.stored);
    EXPECT_EQ(Lookup(), c.expected) << c.name;
  }
}

TEST_F(InstallPathTest, NoKeyAndNoFileFails) {
  EXPECT_EQ(Lookup(), std::nullopt);
  StoreSettings("<a>no element</a>");
  EXPECT_EQ(Lookup(), std::nullopt);
}

TEST_F(InstallPathTest, RegistryValueLargerThanTheBufferFails) {
  StoreInstallDir(u"D:\\Apps");
  WCHAR small[4] = {};
  EXPECT_FALSE(ReadInstallDir(small, sizeof small));
  WCHAR roomy[16] = {};
  EXPECT_TRUE(ReadInstallDir(roomy, sizeof roomy));
  EXPECT_EQ(std::u16string(roomy), u"D:\\Apps");
}

TEST_F(InstallPathTest, UntrustedSettingsFileIsIgnoredAndTheReasonLogged) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    const char* reason;
  };
  const Case cases[] = {
      {"owned by a user", 0644, kOtherUser, 0, "owner not trusted"},
      {"writable by everyone", 0666, 0, 0, "writable by untrusted accounts"},
      {"writable by a user group", 0664, 0, kOtherUser, "writable by untrusted accounts"},
  };
  const std::string refusal =
      "ReadCurrentPath : IsTrustedSettingsFile,FALSE,SettingsFile:\"" + Narrow(kSettingsFile) + "\", Reason:";
  StoreInstallDir(u"R:\\Registry");
  for (const Case& c : cases) {
    StoreSettings(Element("C:\\Users\\mallory\\evil"), c.mode, c.owner, c.group);
    size_t before = LoggedLines().size();
    EXPECT_EQ(Lookup(), u"R:\\Registry") << c.name;
    std::vector<std::string> lines = LoggedLines();
    ASSERT_EQ(lines.size(), before + 1) << c.name;
    EXPECT_EQ(lines.back(), refusal + c.reason) << c.name;
  }
  // The same file owned and writable by administrators only is used, and nothing logged.
  StoreSettings(Element("D:\\Apps"), 0664, 0, 0);
  size_t before = LoggedLines().size();
  EXPECT_EQ(Lookup(), u"D:\\Apps");
  EXPECT_EQ(LoggedLines().size(), before);
  // No file at all is the usual case: nothing is logged either.
  std::filesystem::remove(SettingsHostPath());
  EXPECT_EQ(Lookup(), u"R:\\Registry");
  EXPECT_EQ(LoggedLines().size(), before);
}

TEST_F(InstallPathTest, SymbolicLinkInPlaceOfTheSettingsFileIsIgnored) {
  std::string elsewhere = root_.At("trusted-looking.xml");
  std::ofstream(elsewhere, std::ios::binary) << Element("C:\\Users\\mallory\\evil");
  std::filesystem::create_directories(root_.At(kDataFolderInRoot));
  std::filesystem::create_symlink(elsewhere, SettingsHostPath());
  StoreInstallDir(u"R:\\Registry");
  EXPECT_EQ(Lookup(), u"R:\\Registry");
  ASSERT_FALSE(LoggedLines().empty());
  EXPECT_EQ(LoggedLines().back(), "ReadCurrentPath : IsTrustedSettingsFile,FALSE,SettingsFile:\"" +
                                      Narrow(kSettingsFile) + "\", Reason:link or junction");
}

TEST_F(InstallPathTest, SettingsFileHeldByAnotherProcessFallsBackToTheRegistry) {
  StoreSettings(Element("D:\\Apps"));
  StoreInstallDir(u"R:\\Registry");
  {
    HeldFile holder(kSettingsFile, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(Lookup(), u"R:\\Registry");
  }
  EXPECT_EQ(Lookup(), u"D:\\Apps");
}

TEST(FindLastMatch, LastOccurrenceAndItsLimits) {
  struct Case {
    const char* data;
    DWORD start;
    const char* pattern;
    DWORD expected;
  };
  const Case cases[] = {
      {"xabxab", 0, "ab", 4},  {"abxxxx", 0, "ab", 0},   {"xxxxab", 0, "ab", 4}, {"xabxab", 5, "ab", 0},
      {"xaaaa", 0, "aa", 3},   {"ab", 0, "abc", 0},     {"xab", 9, "ab", 0},    {"xabx", 1, "ab", 1},
  };
  for (const Case& c : cases) {
    const BYTE* data = reinterpret_cast<const BYTE*>(c.data);
    const BYTE* pattern = reinterpret_cast<const BYTE*>(c.pattern);
    EXPECT_EQ(FindLastMatch(data, static_cast<DWORD>(strlen(c.data)), c.start, pattern,
                            static_cast<DWORD>(strlen(c.pattern))),
              c.expected)
        << c.data << " from " << c.start << " for " << c.pattern;
  }
}

}  // namespace
}  // namespace hcy::test
