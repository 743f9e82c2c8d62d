// A small port monitor for the spooler tests. It reads what it should do from values of
// its registry root, through the spooler's callbacks, and reports to the probe what the
// spooler handed it:
//   "TestPorts"      REG_MULTI_SZ  the ports EnumPorts lists, in order (none when absent)
//   "TestInitError"  REG_DWORD     InitializePrintMonitor2 fails with this last error
//   "TestInitSilent" REG_DWORD     non-zero: InitializePrintMonitor2 fails with last error 0
//   "TestEnumError"  REG_DWORD     EnumPorts fails with this last error
// A registry callback that fails other than with ERROR_FILE_NOT_FOUND fails the start.
#include <string.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/spooler/test_monitor_probe.h"

namespace {

constexpr char16_t kMonitorName[] = u"Test Monitor";
constexpr char16_t kDescription[] = u"Test port";

struct TestMonitor {
  std::vector<std::u16string> ports;
  DWORD enumError = 0;
};

__attribute__((constructor)) void Loaded() { ++hcy::test::Probe().loads; }
__attribute__((destructor)) void Unloaded() { ++hcy::test::Probe().unloads; }

LONG QueryValue(const MONITORINIT& init, LPCWSTR name, DWORD* type, std::vector<BYTE>* data) {
  DWORD bytes = 0;
  LONG result = init.pMonitorReg->fpQueryValue(init.hckRegistryRoot, name, type, nullptr, &bytes,
                                               init.hSpooler);
  if (result != ERROR_SUCCESS) return result;
  data->assign(bytes, 0);
  return init.pMonitorReg->fpQueryValue(init.hckRegistryRoot, name, type, data->data(), &bytes,
                                        init.hSpooler);
}

// A REG_DWORD setting; 0 when absent.
LONG QueryDword(const MONITORINIT& init, LPCWSTR name, DWORD* value) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  *value = 0;
  LONG result = QueryValue(init, name, &type, &data);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_DWORD || data.size() != sizeof(DWORD)) return ERROR_INVALID_DATA;
  memcpy(value, data.data(), sizeof(DWORD));
  return ERROR_SUCCESS;
}

LONG QueryPorts(const MONITORINIT& init, std::vector<std::u16string>* ports) {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  LONG result = QueryValue(init, u"TestPorts", &type, &data);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
  std::u16string text(data.size() / sizeof(WCHAR), u'\0');
  memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
  for (size_t start = 0; start < text.size() && text[start] != u'\0';) {
    size_t end = text.find(u'\0', start);
    if (end == std::u16string::npos) end = text.size();
    ports->push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

DWORD StringBytes(const char16_t* text) {
  return static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(WCHAR));
}

LPWSTR Pack(const char16_t* text, LPBYTE* end) {
  *end -= StringBytes(text);
  memcpy(*end, text, StringBytes(text));
  return reinterpret_cast<LPWSTR>(*end);
}

BOOL WINAPI EnumPorts(HANDLE hMonitor, LPWSTR, DWORD Level, LPBYTE pPorts, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned) {
  auto* monitor = static_cast<TestMonitor*>(hMonitor);
  if (Level != 1 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (monitor->enumError) {
    SetLastError(monitor->enumError);
    return FALSE;
  }
  DWORD needed = 0;
  for (const auto& port : monitor->ports) {
    needed += StringBytes(port.c_str());
    needed += Level == 1 ? static_cast<DWORD>(sizeof(PORT_INFO_1W))
                         : static_cast<DWORD>(sizeof(PORT_INFO_2W)) + StringBytes(kMonitorName) +
                               StringBytes(kDescription);
  }
  *pcbNeeded = needed;
  if (needed > cbBuf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  LPBYTE end = pPorts + cbBuf;
  for (size_t i = 0; i < monitor->ports.size(); ++i) {
    if (Level == 1) {
      PORT_INFO_1W info{Pack(monitor->ports[i].c_str(), &end)};
      memcpy(pPorts + i * sizeof info, &info, sizeof info);
    } else {
      PORT_INFO_2W info{};
      info.pPortName = Pack(monitor->ports[i].c_str(), &end);
      info.pMonitorName = Pack(kMonitorName, &end);
      info.pDescription = Pack(kDescription, &end);
      info.fPortType = PORT_TYPE_WRITE;
      memcpy(pPorts + i * sizeof info, &info, sizeof info);
    }
  }
  *pcReturned = static_cast<DWORD>(monitor->ports.size());
  return TRUE;
}

VOID WINAPI Shutdown(HANDLE hMonitor) {
  for (auto& seen : hcy::test::Probe().monitors) {
    if (seen.handle == hMonitor) seen.shutDown = true;
  }
  delete static_cast<TestMonitor*>(hMonitor);
}

MONITOR2 MakeTable() {
  MONITOR2 table{};
  table.cbSize = sizeof(MONITOR2);
  table.pfnEnumPorts = EnumPorts;
  table.pfnShutdown = Shutdown;
  return table;
}

const MONITOR2 kTable = MakeTable();

}  // namespace

MONITOR_EXPORT LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
  const MONITORINIT& init = *pMonitorInit;
  auto* monitor = new TestMonitor();
  DWORD initError = 0;
  DWORD silent = 0;
  LONG result = QueryDword(init, u"TestInitError", &initError);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestInitSilent", &silent);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestEnumError", &monitor->enumError);
  if (result == ERROR_SUCCESS) result = QueryPorts(init, &monitor->ports);
  if (result == ERROR_SUCCESS && (initError || silent)) result = static_cast<LONG>(initError);
  if (result != ERROR_SUCCESS || silent) {
    delete monitor;
    SetLastError(static_cast<DWORD>(result));
    return nullptr;
  }
  hcy::test::ObservedMonitor seen;
  seen.init = init;
  seen.handle = monitor;
  hcy::test::Probe().monitors.push_back(seen);
  *phMonitor = monitor;
  return const_cast<LPMONITOR2>(&kTable);
}
