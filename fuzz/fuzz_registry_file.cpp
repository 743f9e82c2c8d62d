// The registry file reader: the input becomes <root>/registry/system.reg and is read
// through the registry calls.
//
// Checked: a file the parser refuses makes every call fail with ERROR_BADDB and a report
// that names the line; a file it accepts is listed by RegQueryInfoKeyW, RegEnumKeyExW,
// RegEnumValueW, RegOpenKeyExW and RegQueryValueExW exactly as parsed (names, order, types,
// data, counts and longest sizes), with ERROR_MORE_DATA and the needed size for short
// buffers and no byte written past a buffer; the written form of the parsed tree reads
// back to the same tree and writes again to the same text. Sometimes a value is set and
// deleted through the calls, so the file is rewritten by the platform and read again.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform_test.h"
#include "platform/posix/registry/reg_file.h"
#include "platform/posix/registry/registry_text.h"

namespace {

using hcy::RegKeyRecord;
using hcy::RegValueRecord;
using hcy::fuzz::GuardedBuffer;
using hcy::fuzz::Printable;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";
// Keys listed per input at most, so one input stays quick.
constexpr size_t kMaxListedKeys = 400;

struct Walk {
  FuzzedDataProvider* data;
  size_t keys = 0;
};

bool SameTree(const RegKeyRecord& a, const RegKeyRecord& b) {
  if (a.name != b.name || a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const RegValueRecord& x = a.values[i];
    const RegValueRecord& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (size_t i = 0; i < a.subkeys.size(); ++i) {
    if (!SameTree(a.subkeys[i], b.subkeys[i])) return false;
  }
  return true;
}

bool HasZeroUnit(const std::u16string& name) { return name.find(u'\0') != std::u16string::npos; }

// A short size for a buffer that needs `needed` units or bytes: 0 ... needed - 1.
DWORD ShortSize(Walk& walk, size_t needed) {
  return needed == 0 ? 0 : walk.data->ConsumeIntegralInRange<DWORD>(0, static_cast<DWORD>(needed - 1));
}

void CheckValueQuery(Walk& walk, HKEY key, const RegValueRecord& value) {
  const std::string what = Printable(value.name);
  const DWORD size = static_cast<DWORD>(value.data.size());
  DWORD type = 0xFFFF;
  DWORD needed = 0;
  LONG result = RegQueryValueExW(key, value.name.c_str(), nullptr, &type, nullptr, &needed);
  FUZZ_CHECK(result == ERROR_SUCCESS && type == value.type && needed == size,
             "sizing query of \"%s\": %ld, type %u, %u bytes (expected type %u, %u bytes)", what.c_str(),
             static_cast<long>(result), static_cast<unsigned>(type), static_cast<unsigned>(needed),
             static_cast<unsigned>(value.type), static_cast<unsigned>(size));

  GuardedBuffer whole(size, 0xEE);
  DWORD room = size;
  result = RegQueryValueExW(key, value.name.c_str(), nullptr, nullptr, whole.data(), &room);
  FUZZ_CHECK(result == ERROR_SUCCESS && room == size && whole.GuardsIntact() &&
                 std::equal(value.data.begin(), value.data.end(), whole.data()),
             "query of \"%s\" into its exact size: %ld", what.c_str(), static_cast<long>(result));

  if (size > 0) {
    DWORD shortRoom = ShortSize(walk, size);
    GuardedBuffer part(shortRoom, 0xEE);
    DWORD given = shortRoom;
    result = RegQueryValueExW(key, value.name.c_str(), nullptr, nullptr, part.data(), &given);
    FUZZ_CHECK(result == ERROR_MORE_DATA && given == size && part.GuardsIntact(),
               "query of \"%s\" (%u bytes) into %u bytes: %ld, reported %u", what.c_str(), static_cast<unsigned>(size),
               static_cast<unsigned>(shortRoom), static_cast<long>(result), static_cast<unsigned>(given));
  }
}

void ListKey(Walk& walk, HKEY key, const RegKeyRecord& expected, const std::string& path) {
  if (++walk.keys > kMaxListedKeys) return;
  DWORD subkeys = 0, maxSubkeyChars = 0, values = 0, maxValueNameChars = 0, maxValueBytes = 0;
  LONG result = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkeyChars, nullptr, &values,
                                 &maxValueNameChars, &maxValueBytes, nullptr, nullptr);
  FUZZ_CHECK(result == ERROR_SUCCESS, "RegQueryInfoKeyW of %s: %ld", path.c_str(), static_cast<long>(result));
  size_t longestSubkey = 0, longestValueName = 0, largestData = 0;
  for (const RegKeyRecord& sub : expected.subkeys) longestSubkey = std::max(longestSubkey, sub.name.size());
  for (const RegValueRecord& value : expected.values) {
    longestValueName = std::max(longestValueName, value.name.size());
    largestData = std::max(largestData, value.data.size());
  }
  FUZZ_CHECK(subkeys == expected.subkeys.size() && values == expected.values.size() &&
                 maxSubkeyChars == longestSubkey && maxValueNameChars == longestValueName && maxValueBytes == largestData,
             "%s: %u subkeys (longest %u), %u values (longest name %u, data %u); parsed %zu (%zu), %zu (%zu, %zu)",
             path.c_str(), static_cast<unsigned>(subkeys), static_cast<unsigned>(maxSubkeyChars),
             static_cast<unsigned>(values), static_cast<unsigned>(maxValueNameChars), static_cast<unsigned>(maxValueBytes),
             expected.subkeys.size(), longestSubkey, expected.values.size(), longestValueName, largestData);

  std::vector<WCHAR> name(std::max(maxSubkeyChars, maxValueNameChars) + 1);
  for (DWORD i = 0; i < values; ++i) {
    const RegValueRecord& value = expected.values[i];
    DWORD nameChars = static_cast<DWORD>(name.size());
    DWORD type = 0;
    GuardedBuffer bytes(maxValueBytes, 0xEE);
    DWORD room = maxValueBytes;
    result = RegEnumValueW(key, i, name.data(), &nameChars, nullptr, &type, bytes.data(), &room);
    FUZZ_CHECK(result == ERROR_SUCCESS && nameChars == value.name.size() &&
                   std::u16string(name.data(), nameChars) == value.name && type == value.type &&
                   room == value.data.size() && bytes.GuardsIntact() &&
                   std::equal(value.data.begin(), value.data.end(), bytes.data()),
               "value %u of %s (\"%s\"): %ld", static_cast<unsigned>(i), path.c_str(), Printable(value.name).c_str(),
               static_cast<long>(result));
    DWORD tight = static_cast<DWORD>(value.name.size());  // no room for the terminator
    result = RegEnumValueW(key, i, name.data(), &tight, nullptr, nullptr, nullptr, nullptr);
    FUZZ_CHECK(result == ERROR_MORE_DATA && tight == value.name.size(), "value %u of %s with no room: %ld",
               static_cast<unsigned>(i), path.c_str(), static_cast<long>(result));
    // A name with a zero unit cannot be asked for by name.
    if (!HasZeroUnit(value.name)) CheckValueQuery(walk, key, value);
  }
  DWORD nameChars = static_cast<DWORD>(name.size());
  result = RegEnumValueW(key, values, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr);
  FUZZ_CHECK(result == ERROR_NO_MORE_ITEMS, "value %u of %s past the last: %ld", static_cast<unsigned>(values),
             path.c_str(), static_cast<long>(result));

  for (DWORD i = 0; i < subkeys; ++i) {
    const RegKeyRecord& sub = expected.subkeys[i];
    nameChars = static_cast<DWORD>(name.size());
    result = RegEnumKeyExW(key, i, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr);
    FUZZ_CHECK(result == ERROR_SUCCESS && nameChars == sub.name.size() &&
                   std::u16string(name.data(), nameChars) == sub.name,
               "subkey %u of %s (\"%s\"): %ld", static_cast<unsigned>(i), path.c_str(), Printable(sub.name).c_str(),
               static_cast<long>(result));
    DWORD tight = static_cast<DWORD>(sub.name.size());
    result = RegEnumKeyExW(key, i, name.data(), &tight, nullptr, nullptr, nullptr, nullptr);
    FUZZ_CHECK(result == ERROR_MORE_DATA && tight == sub.name.size(), "subkey %u of %s with no room: %ld",
               static_cast<unsigned>(i), path.c_str(), static_cast<long>(result));
    if (HasZeroUnit(sub.name)) continue;
    HKEY child = nullptr;
    result = RegOpenKeyExW(key, sub.name.c_str(), 0, KEY_READ, &child);
    FUZZ_CHECK(result == ERROR_SUCCESS, "opening %s\\%s: %ld", path.c_str(), Printable(sub.name).c_str(),
               static_cast<long>(result));
    ListKey(walk, child, sub, path + "\\" + Printable(sub.name));
    FUZZ_CHECK(RegCloseKey(child) == ERROR_SUCCESS, "closing %s\\%s", path.c_str(), Printable(sub.name).c_str());
  }
  nameChars = static_cast<DWORD>(name.size());
  result = RegEnumKeyExW(key, subkeys, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr);
  FUZZ_CHECK(result == ERROR_NO_MORE_ITEMS, "subkey %u of %s past the last: %ld", static_cast<unsigned>(subkeys),
             path.c_str(), static_cast<long>(result));
}

void CheckRefused(const hcy::RegFileError& error) {
  HKEY key = nullptr;
  DWORD subkeys = 0;
  WCHAR name[8];
  DWORD nameChars = 8;
  LONG results[] = {
      RegQueryInfoKeyW(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr),
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key),
      RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr),
      RegQueryValueExW(HKEY_LOCAL_MACHINE, u"x", nullptr, nullptr, nullptr, nullptr),
  };
  for (LONG result : results) {
    FUZZ_CHECK(result == ERROR_BADDB, "a malformed file (line %zu: %s) gave %ld instead of ERROR_BADDB", error.line,
               error.what.c_str(), static_cast<long>(result));
  }
  std::string report = PlatformRegistryLastError();
  std::string line = " line " + std::to_string(error.line) + ": ";
  FUZZ_CHECK(report.find(line) != std::string::npos, "the report \"%s\" does not name%s", report.c_str(), line.c_str());
}

// Sets a value on HKEY_LOCAL_MACHINE, so the platform writes the file, and deletes it
// again; the registry must read as the parsed tree afterwards.
void RewriteThroughCalls(const RegKeyRecord& parsed) {
  static const char16_t kMarker[] = u"fuzz marker";
  const BYTE data[] = {1, 2, 3};
  bool existed = false;
  for (const RegValueRecord& value : parsed.values) existed |= hcy::RegistryNamesEqual(value.name, kMarker);
  if (existed) return;
  LONG result = RegSetValueExW(HKEY_LOCAL_MACHINE, kMarker, 0, REG_BINARY, data, sizeof data);
  FUZZ_CHECK(result == ERROR_SUCCESS, "setting a value on a readable registry: %ld", static_cast<long>(result));
  result = RegDeleteValueW(HKEY_LOCAL_MACHINE, kMarker);
  FUZZ_CHECK(result == ERROR_SUCCESS, "deleting the value again: %ld", static_cast<long>(result));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const std::string file = hcy::fuzz::FuzzMachineRoot() + "/registry/system.reg";
  FuzzedDataProvider data(bytes, size);
  const bool withHeader = data.ConsumeBool();
  const bool rewrite = data.ConsumeIntegralInRange<int>(0, 15) == 0;
  // Sizes for the short-buffer queries come from a part of their own.
  std::vector<BYTE> sizes = data.ConsumeBytes<BYTE>(data.ConsumeIntegralInRange<size_t>(0, 64));
  std::string text = withHeader ? kHeader : "";
  text += data.ConsumeRemainingBytesAsString();
  hcy::fuzz::ReplaceHostFile(file, text.data(), text.size());

  RegKeyRecord parsed;
  hcy::RegFileError error;
  if (!hcy::ParseRegFile(text, parsed, error)) {
    CheckRefused(error);
    return 0;
  }

  FuzzedDataProvider sizeData(sizes.data(), sizes.size());
  Walk walk{&sizeData};
  ListKey(walk, HKEY_LOCAL_MACHINE, parsed, "HKEY_LOCAL_MACHINE");

  // The written form reads back to the same tree, and is a fixed point.
  std::string written = hcy::WriteRegFile(parsed);
  RegKeyRecord again;
  hcy::RegFileError againError;
  FUZZ_CHECK(hcy::ParseRegFile(written, again, againError), "the written form of a parsed file is refused: line %zu: %s",
             againError.line, againError.what.c_str());
  FUZZ_CHECK(SameTree(parsed, again), "the written form reads back to another tree");
  FUZZ_CHECK(hcy::WriteRegFile(again) == written, "writing the tree read back gives another text");

  if (rewrite) {
    RewriteThroughCalls(parsed);
    Walk after{&sizeData};
    ListKey(after, HKEY_LOCAL_MACHINE, parsed, "HKEY_LOCAL_MACHINE (rewritten)");
  }
  return 0;
}
