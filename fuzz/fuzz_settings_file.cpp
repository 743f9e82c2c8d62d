// The settings file reader: the input becomes UserSetting.xml in the product data folder
// (owned by this process, mode 0644) and the install path is looked up.
//
// Checked against the file's bytes: ReadCurrentPath succeeds exactly when the last
// "<CurrentPath>" (not at offset 0) is followed by a "</CurrentPath>", the text between is
// shorter than 260 bytes and converts to 1 ... 255 characters, and then gives that text;
// it never writes past the 256 characters it owns and leaves them terminated on success.
// LoadRegAppPath gives the file's text, or else the registry's InstallDir without its
// trailing backslash. FindLastMatch is checked on the same bytes with a pattern and start
// from the input.
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/platform_cxx.h"
#include "settings/install_path.h"

namespace {

using hcy::fuzz::GuardedBuffer;
using hcy::fuzz::Printable;

constexpr std::string_view kOpeningTag = "<CurrentPath>";
constexpr std::string_view kClosingTag = "</CurrentPath>";
constexpr size_t kTextByteLimit = 260;
const char16_t kInstallDir[] = u"R:\\Registry\\";
const char16_t kInstallDirUsed[] = u"R:\\Registry";
constexpr WCHAR kUntouched = 0xBEEF;

// The settings file's host path, with the registry's InstallDir stored once.
const std::string& SettingsFile() {
  static const std::string* file = [] {
    std::string folder = hcy::fuzz::FuzzMachineRoot() + "/drive_c/ProgramData/Corvantis/Halcyra";
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
      mkdir(folder.substr(0, slash).c_str(), 0755);
    }
    mkdir(folder.c_str(), 0755);
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvantis\\Halcyra", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    FUZZ_CHECK(result == ERROR_SUCCESS, "cannot create the product key: %ld", static_cast<long>(result));
    result = RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(kInstallDir), sizeof kInstallDir);
    FUZZ_CHECK(result == ERROR_SUCCESS, "cannot store InstallDir: %ld", static_cast<long>(result));
    RegCloseKey(key);
    return new std::string(folder + "/UserSetting.xml");
  }();
  return *file;
}

// The offset of the last whole occurrence of `pattern` at or after `start`; 0 for none.
size_t LastMatch(std::string_view data, size_t start, std::string_view pattern) {
  if (pattern.empty() || pattern.size() > data.size()) return 0;
  size_t found = data.rfind(pattern);
  return found == std::string_view::npos || found < start ? 0 : found;
}

// What the file source should give for `file`: the converted text, or nothing.
bool ExpectedPath(std::string_view file, std::u16string* path) {
  size_t opening = LastMatch(file, 0, kOpeningTag);
  if (opening == 0) return false;
  size_t textStart = opening + kOpeningTag.size();
  size_t closing = LastMatch(file, textStart, kClosingTag);
  if (closing == 0) return false;
  size_t textBytes = closing - textStart;
  if (textBytes >= kTextByteLimit) return false;
  WCHAR converted[SETTINGS_PATH_CAPACITY] = {};
  int count = MultiByteToWideChar(CP_ACP, 0, file.data() + textStart, static_cast<int>(textBytes), converted,
                                  SETTINGS_PATH_CAPACITY);
  if (count <= 0 || count >= static_cast<int>(SETTINGS_PATH_CAPACITY)) return false;
  path->assign(converted, static_cast<size_t>(count));
  return true;
}

void CheckFindLastMatch(FuzzedDataProvider& data, std::string_view file) {
  // A pattern taken from the file itself, so that matches are common, or from the input.
  std::string pattern;
  if (!file.empty() && data.ConsumeBool()) {
    size_t from = data.ConsumeIntegralInRange<size_t>(0, file.size() - 1);
    size_t length = data.ConsumeIntegralInRange<size_t>(0, file.size() - from);
    pattern = std::string(file.substr(from, length));
  } else {
    pattern = data.ConsumeRandomLengthString(16);
  }
  const DWORD start = data.ConsumeIntegralInRange<DWORD>(0, static_cast<DWORD>(file.size() + 2));
  DWORD found = FindLastMatch(reinterpret_cast<const BYTE*>(file.data()), static_cast<DWORD>(file.size()), start,
                              reinterpret_cast<const BYTE*>(pattern.data()), static_cast<DWORD>(pattern.size()));
  size_t expected = LastMatch(file, start, pattern);
  FUZZ_CHECK(found == expected, "FindLastMatch of %zu bytes from %u in %zu bytes: %u, expected %zu", pattern.size(),
             static_cast<unsigned>(start), file.size(), static_cast<unsigned>(found), expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string& settingsFile = SettingsFile();
  FuzzedDataProvider data(bytes, size);
  // The file: the input's first part, or an element around it, so the tags are found.
  const int shape = data.ConsumeIntegralInRange<int>(0, 2);
  const size_t fileBytes = data.ConsumeIntegralInRange<size_t>(0, 65535);
  std::string file = data.ConsumeBytesAsString(fileBytes);
  if (shape == 1) file = "<Settings><CurrentPath>" + file + "</CurrentPath></Settings>";
  if (shape == 2) file = " <CurrentPath>" + file;
  hcy::fuzz::ReplaceHostFile(settingsFile, file.data(), file.size());

  std::u16string expected;
  const bool found = ExpectedPath(file, &expected);

  // The caller's buffer: cleared as the caller clears it, the part the source does not
  // own marked so that a write there shows.
  GuardedBuffer buffer(INSTALL_PATH_CAPACITY * sizeof(WCHAR), 0);
  WCHAR* path = reinterpret_cast<WCHAR*>(buffer.data());
  for (size_t i = SETTINGS_PATH_CAPACITY; i < INSTALL_PATH_CAPACITY; ++i) path[i] = kUntouched;
  BOOL read = ReadCurrentPath(path);
  FUZZ_CHECK(buffer.GuardsIntact(), "ReadCurrentPath wrote outside the caller's buffer");
  for (size_t i = SETTINGS_PATH_CAPACITY; i < INSTALL_PATH_CAPACITY; ++i) {
    FUZZ_CHECK(path[i] == kUntouched, "ReadCurrentPath wrote character %zu, past the %d it owns", i,
               SETTINGS_PATH_CAPACITY);
  }
  FUZZ_CHECK((read != FALSE) == found, "ReadCurrentPath gave %s for a file that %s a usable element",
             read ? "TRUE" : "FALSE", found ? "has" : "has no");
  if (found) {
    // The text may hold zero characters; it is compared whole, and must be terminated.
    FUZZ_CHECK(std::u16string(path, expected.size()) == expected && path[expected.size()] == 0,
               "ReadCurrentPath gave \"%s\", the element holds \"%s\"",
               Printable(std::u16string_view(path, expected.size() + 1)).c_str(), Printable(expected).c_str());
  }

  WCHAR lookup[INSTALL_PATH_CAPACITY] = {};
  BOOL looked = LoadRegAppPath(lookup);
  FUZZ_CHECK(looked, "LoadRegAppPath failed with the registry value in place");
  // The caller reads the folder as a terminated string.
  std::u16string used = found ? expected.substr(0, expected.find(u'\0')) : std::u16string(kInstallDirUsed);
  FUZZ_CHECK(std::u16string(lookup) == used, "LoadRegAppPath gave \"%s\", expected \"%s\"", Printable(lookup).c_str(),
             Printable(used).c_str());

  CheckFindLastMatch(data, file);
  return 0;
}
