// EnumPorts with a level, a buffer size, a buffer alignment and a set of port names from
// the input, on a monitor started afresh for each input.
//
// Each input makes three calls: the sizing call (no buffer), a call with exactly the
// bytes needed, and one with the input's size. Checked: the bytes needed are the sum of
// record and strings per port, in list order as the list stands after the infrared probe;
// a short buffer gives ERROR_INSUFFICIENT_BUFFER, leaves the buffer and the record count
// alone; another level gives ERROR_INVALID_LEVEL with 0 needed and 0 records (success with
// no ports); a filled buffer holds the records from its start and each port's strings
// packed downwards from its end (name, then at level 2 "Halcyra Monitor" and "Halcyra"),
// with fPortType 3 and Reserved 0, the records and strings meeting exactly at the needed
// size, nothing written between them or outside the buffer. Every heap block the monitor
// took is released at Shutdown.
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "monitor/monitor_entry.h"
#include "monitor/monitor_operations.h"
#include "monitor/monitor_types.h"
#include "monitor/port_list.h"
#include "platform/platform_test.h"
#include "spooler/spooler.h"

namespace {

using hcy::fuzz::GuardedBuffer;
using hcy::fuzz::Printable;

constexpr size_t kMaxPorts = 16;
constexpr size_t kMaxNameUnits = 260;
constexpr BYTE kFill = 0x5A;
constexpr DWORD kCountMark = 0xC0FFEE;
const std::u16string kMonitorName = u"Halcyra Monitor";
const std::u16string kDescription = u"Halcyra";
const char16_t kPortsKey[] = SPOOLER_MONITORS_KEY u"\\Halcyra Monitor\\Ports";

MONITORINIT* MonitorInit() {
  static MONITORINIT* init = [] {
    hcy::fuzz::FuzzMachineRoot();
    HKEY key = nullptr;
    LONG result =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPortsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    FUZZ_CHECK(result == ERROR_SUCCESS, "cannot create the Ports key: %ld", static_cast<long>(result));
    RegCloseKey(key);
    MONITORINIT* made = nullptr;
    FUZZ_CHECK(SpoolerCreateMonitorInit(kMonitorName.c_str(), &made), "no MONITORINIT");
    return made;
  }();
  return init;
}

DWORD RecordSize(DWORD level) {
  if (level == 1) return sizeof(PORT_INFO_1W);
  if (level == 2) return sizeof(PORT_INFO_2W);
  return 0;
}

DWORD BytesFor(DWORD level, const std::u16string& name) {
  if (level == 1) return static_cast<DWORD>(sizeof(PORT_INFO_1W) + 2 * (name.size() + 1));
  if (level == 2) {
    return static_cast<DWORD>(sizeof(PORT_INFO_2W) + 2 * (name.size() + kMonitorName.size() + kDescription.size() + 3));
  }
  return 0;
}

LPWSTR PointerAt(const BYTE* record, size_t offset) {
  LPWSTR pointer = nullptr;
  memcpy(&pointer, record + offset, sizeof pointer);
  return pointer;
}

DWORD DwordAt(const BYTE* record, size_t offset) {
  DWORD value = 0;
  memcpy(&value, record + offset, sizeof value);
  return value;
}

// The string `text` with its terminator must lie directly below `*end`; moves `*end` down.
void CheckPacked(const BYTE* record, size_t offset, const std::u16string& text, BYTE** end, const char* what) {
  BYTE* expectedAt = *end - 2 * (text.size() + 1);
  LPWSTR placed = PointerAt(record, offset);
  FUZZ_CHECK(reinterpret_cast<BYTE*>(placed) == expectedAt, "%s \"%s\" at %p, expected %p", what,
             Printable(text).c_str(), static_cast<void*>(placed), static_cast<void*>(expectedAt));
  std::u16string stored(text.size() + 1, u'\0');
  memcpy(stored.data(), expectedAt, 2 * stored.size());
  FUZZ_CHECK(stored.substr(0, text.size()) == text && stored.back() == 0, "%s \"%s\" stored as \"%s\"", what,
             Printable(text).c_str(), Printable(stored).c_str());
  *end = expectedAt;
}

// Checks a buffer of `size` bytes that EnumPorts filled with `ports` at `level`.
void CheckLayout(BYTE* buffer, DWORD size, DWORD level, const std::vector<std::u16string>& ports) {
  BYTE* end = buffer + size;
  for (size_t i = 0; i < ports.size(); ++i) {
    const BYTE* record = buffer + i * RecordSize(level);
    if (level == 1) {
      CheckPacked(record, offsetof(PORT_INFO_1W, pName), ports[i], &end, "name");
    } else {
      CheckPacked(record, offsetof(PORT_INFO_2W, pPortName), ports[i], &end, "name");
      CheckPacked(record, offsetof(PORT_INFO_2W, pMonitorName), kMonitorName, &end, "monitor name");
      CheckPacked(record, offsetof(PORT_INFO_2W, pDescription), kDescription, &end, "description");
      FUZZ_CHECK(DwordAt(record, offsetof(PORT_INFO_2W, fPortType)) == (PORT_TYPE_WRITE | PORT_TYPE_READ) &&
                     DwordAt(record, offsetof(PORT_INFO_2W, Reserved)) == 0,
                 "record %zu: fPortType %u, Reserved %u", i,
                 static_cast<unsigned>(DwordAt(record, offsetof(PORT_INFO_2W, fPortType))),
                 static_cast<unsigned>(DwordAt(record, offsetof(PORT_INFO_2W, Reserved))));
    }
  }
  BYTE* recordsEnd = buffer + ports.size() * RecordSize(level);
  FUZZ_CHECK(recordsEnd <= end, "records and strings overlap by %td bytes", recordsEnd - end);
  for (BYTE* gap = recordsEnd; gap < end; ++gap) {
    FUZZ_CHECK(*gap == kFill, "byte %td between the records and the strings was written", gap - buffer);
  }
}

// One EnumPorts call with a buffer of `size` bytes (none when `noBuffer`), checked.
void EnumerateInto(HANDLE monitor, DWORD level, DWORD size, bool noBuffer, size_t misalignment,
                   const std::vector<std::u16string>& ports) {
  DWORD expected = 0;
  for (const std::u16string& name : ports) expected += BytesFor(level, name);
  const bool validLevel = RecordSize(level) != 0;
  GuardedBuffer buffer(size, kFill, misalignment);
  DWORD needed = kCountMark;
  DWORD returned = kCountMark;
  SetLastError(0);
  BOOL ok = EnumPorts(monitor, nullptr, level, noBuffer ? nullptr : buffer.data(), size, &needed, &returned);
  DWORD error = GetLastError();
  FUZZ_CHECK(buffer.GuardsIntact(), "EnumPorts wrote outside its %u-byte buffer", static_cast<unsigned>(size));
  const DWORD available = noBuffer ? 0 : size;

  if (!validLevel && !ports.empty()) {
    FUZZ_CHECK(!ok && error == ERROR_INVALID_LEVEL && needed == 0 && returned == 0,
               "level %u with %zu ports: %d, error %u, needed %u, returned %u", static_cast<unsigned>(level),
               ports.size(), ok, static_cast<unsigned>(error), static_cast<unsigned>(needed),
               static_cast<unsigned>(returned));
    return;
  }
  FUZZ_CHECK(needed == expected, "level %u, %zu ports: %u bytes needed, expected %u", static_cast<unsigned>(level),
             ports.size(), static_cast<unsigned>(needed), static_cast<unsigned>(expected));
  if (expected > available) {
    FUZZ_CHECK(!ok && error == ERROR_INSUFFICIENT_BUFFER && returned == kCountMark,
               "%u of %u bytes: %d, error %u, returned %u", static_cast<unsigned>(available),
               static_cast<unsigned>(expected), ok, static_cast<unsigned>(error), static_cast<unsigned>(returned));
    for (size_t i = 0; i < size; ++i) FUZZ_CHECK(buffer.data()[i] == kFill, "a short buffer was written at %zu", i);
    return;
  }
  FUZZ_CHECK(ok && returned == ports.size(), "%u bytes for %u needed: %d, error %u, returned %u of %zu",
             static_cast<unsigned>(available), static_cast<unsigned>(expected), ok, static_cast<unsigned>(error),
             static_cast<unsigned>(returned), ports.size());
  if (validLevel && !noBuffer) CheckLayout(buffer.data(), size, level, ports);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  MONITORINIT* init = MonitorInit();
  FuzzedDataProvider data(bytes, size);
  const bool infrared = data.ConsumeBool();
  DWORD level = data.ConsumeIntegralInRange<DWORD>(0, 4);
  if (level == 4) level = data.ConsumeIntegral<DWORD>();
  const size_t misalignment = data.ConsumeIntegralInRange<size_t>(0, 15);
  const bool noBuffer = data.ConsumeIntegralInRange<int>(0, 15) == 0;
  const DWORD extra = data.ConsumeIntegralInRange<DWORD>(0, 64);
  const bool shortBuffer = data.ConsumeBool();
  const size_t count = data.ConsumeIntegralInRange<size_t>(0, kMaxPorts);
  std::vector<std::u16string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(hcy::fuzz::ConsumeWideText(data, kMaxNameUnits));

  const LONGLONG liveBefore = PlatformTestLiveBlocks();
  PlatformTestSetInfrared(infrared ? TRUE : FALSE);
  HANDLE monitor = nullptr;
  FUZZ_CHECK(InitializePrintMonitor2(init, &monitor) != nullptr, "InitializePrintMonitor2 failed: %u",
             static_cast<unsigned>(GetLastError()));
  MonitorContext* context = static_cast<MonitorContext*>(monitor);
  std::vector<std::u16string> added;
  for (const std::u16string& name : names) {
    if (CreatePortEntry(context, name.c_str()) != nullptr) added.push_back(name);
  }

  // The sizing call, which also gives "IR" its chance.
  DWORD needed = kCountMark;
  DWORD returned = kCountMark;
  EnumPorts(monitor, nullptr, level, nullptr, 0, &needed, &returned);
  std::vector<std::u16string> ports;
  for (const PortEntry* port = context->ports; port != nullptr; port = port->next) ports.emplace_back(port->name);
  // With infrared sockets "IR" was created at the start, ahead of the ports added since.
  std::vector<std::u16string> listed = added;
  if (infrared) listed.insert(listed.begin(), u"IR");
  FUZZ_CHECK(ports == listed, "%zu ports listed, %zu added%s", ports.size(), added.size(),
             infrared ? " after \"IR\"" : "");

  DWORD expected = 0;
  for (const std::u16string& name : ports) expected += BytesFor(level, name);
  EnumerateInto(monitor, level, 0, true, misalignment, ports);
  EnumerateInto(monitor, level, expected, false, misalignment, ports);
  DWORD chosen = shortBuffer && expected > 0 ? expected - 1 - (extra % expected) : expected + extra;
  EnumerateInto(monitor, level, chosen, noBuffer, misalignment, ports);

  Shutdown(monitor);
  PlatformTestSetInfrared(FALSE);
  FUZZ_CHECK(PlatformTestLiveBlocks() == liveBefore, "%lld heap blocks were left after Shutdown",
             static_cast<long long>(PlatformTestLiveBlocks() - liveBefore));
  return 0;
}
