// The registry file: its written form, lossless round trips of every type, hand-written
// files, malformed files, and what is left in the registry folder.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/registry/registry_linux_util.h"

namespace hcy::test {
namespace {

std::set<std::string> FolderEntries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

std::vector<BYTE> Counting(size_t count) {
  std::vector<BYTE> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(i);
  return bytes;
}

TEST(RegistryFile, IsWrittenInTheRegeditTextForm) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("SOFTWARE\\Corvantis\\Halcyra"));
  ASSERT_NE(key, nullptr);
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("SOFTWARE\\Empty")));
  ASSERT_EQ(SetValue(key, HCY_TEXT("InstallDir"), REG_SZ, Utf16Bytes(HCY_TEXT("C:\\Program Files\\\"x\""))), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, nullptr, REG_SZ, Utf16Bytes(HCY_TEXT("default"))), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Count"), REG_DWORD, {0x1e, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Short"), REG_DWORD, {1, 2, 3}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Blob"), REG_BINARY, Counting(40)), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Path"), REG_EXPAND_SZ, Utf16Bytes(HCY_TEXT("%A%"))), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("List"), REG_MULTI_SZ, Utf16Bytes(WideString(HCY_TEXT("a\0b\0"), 4))), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Big"), REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Nothing"), REG_NONE, {}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Custom"), 0x1234, {0xff}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Odd"), REG_SZ, {0x41, 0, 0x42}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, HCY_TEXT("Gr\u00fc\u00dfe"), REG_SZ, Utf16Bytes(HCY_TEXT("\u65e5\u672c \U0001F600"))), ERROR_SUCCESS);
  RegCloseKey(key);

  EXPECT_EQ(ReadText(RegistryFile(root)),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_LOCAL_MACHINE]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis]\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Halcyra]\n"
            "\"InstallDir\"=\"C:\\\\Program Files\\\\\\\"x\\\"\"\n"
            "@=\"default\"\n"
            "\"Count\"=dword:0000001e\n"
            "\"Short\"=hex(4):01,02,03\n"
            "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
            "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\n"
            "\"Path\"=hex(2):25,00,41,00,25,00,00,00\n"
            "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\n"
            "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"
            "\"Nothing\"=hex(0):\n"
            "\"Custom\"=hex(1234):ff\n"
            "\"Odd\"=hex(1):41,00,42\n"
            "\"Gr\xc3\xbc\xc3\x9f" "e\"=\"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\"\n"
            "\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Empty]\n"
            "\n");
  // Every change went through a temporary file that was renamed; none is left.
  EXPECT_EQ(FolderEntries(root.At("registry")), (std::set<std::string>{"system.reg", "system.reg.lock"}));
}

struct RoundTripCase {
  const WCHAR* name;
  DWORD type;
  std::vector<BYTE> data;
};

TEST(RegistryFile, EveryTypeAndNameSurvivesARoundTrip) {
  const WideString loneSurrogate{WCHAR(0xD800), HCY_TEXT('a')};
  const std::vector<RoundTripCase> cases = {
      {HCY_TEXT("text"), REG_SZ, Utf16Bytes(HCY_TEXT("C:\\dir\\\"quoted\""))},
      {HCY_TEXT("just a terminator"), REG_SZ, {0, 0}},
      {HCY_TEXT("empty sz"), REG_SZ, {}},
      {HCY_TEXT("odd length"), REG_SZ, {0x41, 0, 0x42}},
      {HCY_TEXT("no terminator"), REG_SZ, Utf16Bytes(HCY_TEXT("AB"), false)},
      {HCY_TEXT("inner NUL"), REG_SZ, {0x41, 0, 0, 0, 0x42, 0, 0, 0}},
      {HCY_TEXT("two terminators"), REG_SZ, {0x41, 0, 0, 0, 0, 0}},
      {HCY_TEXT("line break"), REG_SZ, Utf16Bytes(HCY_TEXT("a\nb"))},
      {HCY_TEXT("carriage return"), REG_SZ, Utf16Bytes(HCY_TEXT("a\r"))},
      {HCY_TEXT("lone surrogate"), REG_SZ, Utf16Bytes(loneSurrogate)},
      {HCY_TEXT("non-ASCII"), REG_SZ, Utf16Bytes(HCY_TEXT("\u00e9\u4e2d\U0001F600"))},
      {HCY_TEXT("expand"), REG_EXPAND_SZ, Utf16Bytes(HCY_TEXT("%SystemRoot%\\x"))},
      {HCY_TEXT("multi"), REG_MULTI_SZ, Utf16Bytes(WideString(HCY_TEXT("one\0two\0"), 8))},
      {HCY_TEXT("dword"), REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {HCY_TEXT("dword of 8 bytes"), REG_DWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {HCY_TEXT("empty dword"), REG_DWORD, {}},
      {HCY_TEXT("big endian"), REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
      {HCY_TEXT("qword"), REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {HCY_TEXT("binary"), REG_BINARY, Counting(300)},
      {HCY_TEXT("empty binary"), REG_BINARY, {}},
      {HCY_TEXT("none"), REG_NONE, {9}},
      {HCY_TEXT("link"), REG_LINK, {1, 0}},
      {HCY_TEXT("largest type"), 0xFFFFFFFFu, {0xAB}},
      {HCY_TEXT(""), REG_SZ, Utf16Bytes(HCY_TEXT("the default"))},
      {HCY_TEXT("@"), REG_SZ, Utf16Bytes(HCY_TEXT("not the default"))},
      {HCY_TEXT("a\"b\\c]=d"), REG_BINARY, {1}},
      {HCY_TEXT("\u0428\u043b\u044e\u0437 \u00fc"), REG_BINARY, {2}},
  };
  TempMachineRoot root;
  const WCHAR* keyPath = HCY_TEXT("Schl\u00fcssel \"]\\\u041a\u043b\u044e\u0447");
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, keyPath);
  ASSERT_NE(key, nullptr);
  for (const RoundTripCase& c : cases) ASSERT_EQ(SetValue(key, c.name, c.type, c.data), ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_TRUE(ForgetRegistry(root));
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
  for (size_t index = 0; index < cases.size(); ++index) {
    const RoundTripCase& c = cases[index];
    WCHAR name[64];
    DWORD chars = 64;
    ASSERT_EQ(RegEnumValueW(key, static_cast<DWORD>(index), name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(WideString(name, chars), c.name) << "value " << index << " is out of place";
    StoredValue stored = QueryValue(key, c.name);
    EXPECT_EQ(stored.error, ERROR_SUCCESS) << "value " << index;
    EXPECT_EQ(stored.type, c.type) << "value " << index;
    EXPECT_EQ(stored.data, c.data) << "value " << index;
  }
  RegCloseKey(key);
}

TEST(RegistryFile, ReadsAHandWrittenFile) {
  TempMachineRoot root;
  WriteText(RegistryFile(root),
            "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
            "\r\n"
            "; written by hand\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\B\\Deep]\r\n"
            "\"X\"=dword:1E\r\n"
            "\r\n"
            "[hkey_local_machine\\Software\\A]\r\n"
            "\"Multi\"=hex(7):61,00,00,00,\\\r\n"
            "    62,00,00,00,00,00\r\n"
            "\"Bin\"=HEX:0A, FF ,1\r\n"
            "@=\"d\"\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\a]\r\n"
            "\"bin\"=hex(B):01,00,00,00,00,00,00,00");  // same value again, no line end
  HKEY a = nullptr, deep = nullptr, software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("software\\a"), 0, KEY_READ, &a), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Software\\B\\Deep"), 0, KEY_READ, &deep), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Software"), 0, KEY_READ, &software), ERROR_SUCCESS);

  StoredValue multi = QueryValue(a, HCY_TEXT("Multi"));
  EXPECT_EQ(multi.type, REG_MULTI_SZ);
  EXPECT_EQ(multi.data, (std::vector<BYTE>{0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}));
  StoredValue bin = QueryValue(a, HCY_TEXT("Bin"));  // replaced in place by the later section
  EXPECT_EQ(bin.type, REG_QWORD);
  EXPECT_EQ(bin.data, (std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(QueryValue(a, nullptr).data, Utf16Bytes(HCY_TEXT("d")));
  StoredValue x = QueryValue(deep, HCY_TEXT("x"));
  EXPECT_EQ(x.type, REG_DWORD);
  EXPECT_EQ(x.data, (std::vector<BYTE>{0x1e, 0, 0, 0}));
  DWORD values = 0, subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(a, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 3u);
  ASSERT_EQ(RegQueryInfoKeyW(software, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  for (HKEY key : {a, deep, software}) RegCloseKey(key);
}

TEST(RegistryFile, MissingFileIsAnEmptyRegistryUntilTheFirstChange) {
  TempMachineRoot root;
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("SOFTWARE"), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  DWORD subKeys = 9, values = 9;
  EXPECT_EQ(RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
  EXPECT_EQ(FolderEntries(root.At("registry")).count("system.reg"), 0u);
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, HCY_TEXT("v"), REG_BINARY, {1}), ERROR_SUCCESS);
  EXPECT_EQ(FolderEntries(root.At("registry")).count("system.reg"), 1u);
}

struct MalformedCase {
  const char* what;
  std::string text;
  size_t line;
  const char* reason;  // part of the report
};

TEST(RegistryFile, MalformedFileFailsEveryCallAndIsLeftAlone) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  const std::string section = header + "[HKEY_LOCAL_MACHINE\\A]\n";
  const MalformedCase cases[] = {
      {"old header", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n", 1, "first line"},
      {"empty file", "", 1, "empty file"},
      {"stray line", section + "nonsense\n", 4, "neither a section header"},
      {"value outside a section", header + "\"a\"=\"b\"\n", 3, "before the first section"},
      {"unterminated string", section + "\"a\"=\"b\n", 4, "unterminated string"},
      {"unterminated name", section + "\"a=b\n", 4, "unterminated string in a value name"},
      {"unknown escape", section + "\"a\"=\"b\\n\"\n", 4, "unknown escape"},
      {"bad hex", section + "\"a\"=hex:01,zz\n", 4, "bad hex data"},
      {"bad hex on a continued line", section + "\"a\"=hex:01,\\\n  0g\n", 5, "bad hex data"},
      {"hex continued past the end", section + "\"a\"=hex:01,\\\n", 4, "past the end"},
      {"hex ending in a comma", section + "\"a\"=hex:01,\n", 4, "ends with a comma"},
      {"bad dword", section + "\"a\"=dword:123456789\n", 4, "bad dword"},
      {"bad type", section + "\"a\"=hex(x):01\n", 4, "bad value type"},
      {"another root", header + "[HKEY_CURRENT_USER\\A]\n", 3, "only HKEY_LOCAL_MACHINE"},
      {"unclosed section", header + "[HKEY_LOCAL_MACHINE\\A\n", 3, "without closing ]"},
      {"empty key name", header + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", 3, "empty key name"},
      {"invalid UTF-8", section + "\"a\"=\"\xff\"\n", 4, "not valid UTF-8"},
      {"value deletion", section + "\"a\"=-\n", 4, "deletion"},
      {"key deletion", header + "[-HKEY_LOCAL_MACHINE\\A]\n", 3, "deletion"},
  };
  TempMachineRoot root;
  const std::string path = RegistryFile(root);
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ForgetRegistry(root));
    WriteText(path, c.text);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("A"), 0, KEY_READ, &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("B"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(SetValue(HKEY_LOCAL_MACHINE, HCY_TEXT("v"), REG_BINARY, {1}), ERROR_BADDB);
    EXPECT_EQ(QueryValue(HKEY_LOCAL_MACHINE, HCY_TEXT("v")).error, ERROR_BADDB);
    std::string report = PlatformRegistryLastError();
    EXPECT_EQ(report.rfind(path + " line " + std::to_string(c.line) + ": ", 0), 0u) << report;
    EXPECT_NE(report.find(c.reason), std::string::npos) << report;
    EXPECT_EQ(ReadText(path), c.text);
    EXPECT_EQ(FolderEntries(root.At("registry")), (std::set<std::string>{"system.reg", "system.reg.lock"}));
  }
  // Once the file is repaired, the registry works again without being told.
  WriteText(path, section + "\"a\"=\"fixed\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("A"), 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(key, HCY_TEXT("a")).data, Utf16Bytes(HCY_TEXT("fixed")));
  RegCloseKey(key);
}

// "[HKEY_LOCAL_MACHINE\\k\\k...]" with `levels` keys below the root.
std::string DeepSection(size_t levels) {
  std::string line = "[HKEY_LOCAL_MACHINE";
  for (size_t i = 0; i < levels; ++i) line += "\\k";
  return line + "]\n";
}

std::u16string DeepPath(size_t levels) {
  std::u16string path;
  for (size_t i = 0; i < levels; ++i) path += i == 0 ? u"k" : u"\\k";
  return path;
}

// A key as deep as the registry allows reads and writes back; one level more, or a line of
// a hundred thousand levels, is a malformed file reported with its line, and nothing
// overflows the stack on the way.
TEST(RegistryFile, KeysDeeperThanTheLimitMakeTheFileMalformed) {
  const std::string header = "Windows Registry Editor Version 5.00\n\n";
  struct DepthCase {
    size_t levels;
    bool accepted;
  };
  const DepthCase cases[] = {{512, true}, {513, false}, {100000, false}};
  TempMachineRoot root;
  const std::string path = RegistryFile(root);
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.levels);
    ASSERT_TRUE(ForgetRegistry(root));
    const std::string text = header + "[HKEY_LOCAL_MACHINE\\A]\n\n" + DeepSection(c.levels);
    WriteText(path, text);
    HKEY key = nullptr;
    LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("A"), 0, KEY_READ, &key);
    if (!c.accepted) {
      EXPECT_EQ(opened, ERROR_BADDB);
      std::string report = PlatformRegistryLastError();
      EXPECT_EQ(report.rfind(path + " line 5: ", 0), 0u) << report.substr(0, 200);
      EXPECT_NE(report.find("levels deep"), std::string::npos) << report.substr(0, 200);
      EXPECT_EQ(ReadText(path), text);
      continue;
    }
    ASSERT_EQ(opened, ERROR_SUCCESS);
    RegCloseKey(key);
    std::u16string deep = DeepPath(c.levels);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, deep.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(key, HCY_TEXT("v"), REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    RegCloseKey(key);
    // The written file names every level and reads back the same.
    std::string written = ReadText(path);
    EXPECT_NE(written.find(DeepSection(c.levels) + "\"v\"=dword:00000001\n"), std::string::npos);
    ASSERT_TRUE(ForgetRegistry(root));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, deep.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(key, HCY_TEXT("v")).data, (std::vector<BYTE>{1, 0, 0, 0}));
    RegCloseKey(key);
  }
}

// A writer killed before its rename leaves its temporary copy: the next change removes it,
// and leaves alone what is no such copy. A temporary that a live writer holds the registry's
// lock for is never touched: the change waits for that writer's rename.
TEST(RegistryFile, AChangeRemovesTheTemporaryCopiesOfDeadWriters) {
  TempMachineRoot root;
  const std::string folder = root.At("registry");
  ASSERT_EQ(SetValue(HKEY_LOCAL_MACHINE, HCY_TEXT("first"), REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  const std::set<std::string> planted = {".system.reg.Ab3xZ9", ".system.reg.000000", ".system.reg.long-name",
                                         ".system.reg.ab", "system.reg.Ab3xZ9"};
  for (const std::string& name : planted) WriteText(folder + "/" + name, "partial");

  // A live writer: it holds the lock and has its temporary ready.
  int lockFd = open((folder + "/system.reg.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
  const std::string live = folder + "/.system.reg.L1veXx";
  WriteText(live, ReadText(RegistryFile(root)) + "[HKEY_LOCAL_MACHINE\\Live]\n\n");
  std::atomic<bool> done{false};
  LONG result = ERROR_GEN_FAILURE;
  std::thread change([&] {
    result = SetValue(HKEY_LOCAL_MACHINE, HCY_TEXT("second"), REG_DWORD, {2, 0, 0, 0});
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_EQ(access(live.c_str(), F_OK), 0) << "the live writer's temporary was removed";
  EXPECT_EQ(rename(live.c_str(), RegistryFile(root).c_str()), 0);
  flock(lockFd, LOCK_UN);
  close(lockFd);
  change.join();
  ASSERT_EQ(result, ERROR_SUCCESS);

  EXPECT_EQ(FolderEntries(folder), (std::set<std::string>{"system.reg", "system.reg.lock", ".system.reg.long-name",
                                                          ".system.reg.ab", "system.reg.Ab3xZ9"}));
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Live"), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(QueryValue(HKEY_LOCAL_MACHINE, HCY_TEXT("second")).data, (std::vector<BYTE>{2, 0, 0, 0}));
}

}  // namespace
}  // namespace hcy::test
