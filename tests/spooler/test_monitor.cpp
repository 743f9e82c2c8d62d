// A small port monitor for the spooler tests. It reads what it should do from values of
// its registry root, through the spooler's callbacks, and reports to the probe what the
// spooler handed it:
//   "TestPorts"      REG_MULTI_SZ  the ports EnumPorts lists, in order (none when absent)
//   "TestInitError"  REG_DWORD     InitializePrintMonitor2 fails with this last error
//   "TestInitSilent" REG_DWORD     non-zero: InitializePrintMonitor2 fails with last error 0
//   "TestEnumError"  REG_DWORD     EnumPorts fails with this last error
//   "TestHoldEnum"   REG_DWORD     non-zero: EnumPorts may be held (see the probe)
//   "TestOpenFailures"  REG_DWORD  the first this many OpenPort calls fail ...
//   "TestOpenError"     REG_DWORD  ... with this last error (default ERROR_OPEN_FAILED)
//   "TestStartDocError" REG_DWORD  StartDocPort fails with this last error
//   "TestWriteFailAt"   REG_DWORD  the nth WritePort of a document fails (1 = the first) ...
//   "TestWriteError"    REG_DWORD  ... with this last error (default ERROR_WRITE_FAULT)
//   "TestWriteLimit"    REG_DWORD  WritePort takes at most this many bytes of a buffer
//   "TestOverlap"       REG_DWORD  StartDocPort waits (up to 5 s) until this many ports are
//                                  in a document, and notes whether that happened
// A registry callback that fails other than with ERROR_FILE_NOT_FOUND fails the start.
// The port operations record themselves in the probe: the operation, the port, the job,
// the thread, the user the thread impersonates, the handle, and the bytes of every
// document; an OpenPort of a port that is open already is counted as a second open.
#include <string.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/spooler/test_monitor_probe.h"

namespace {

constexpr char16_t kMonitorName[] = u"Test Monitor";
constexpr char16_t kDescription[] = u"Test port";

constexpr auto kOverlapWait = std::chrono::seconds(5);

struct TestMonitor {
  std::vector<std::u16string> ports;
  DWORD openFailures = 0;  // OpenPort calls still to fail
  DWORD openError = 0;
  std::vector<std::u16string> open;  // ports with a handle out; under the probe's lock
  DWORD enumError = 0;
  DWORD holdEnum = 0;
  DWORD startDocError = 0;
  DWORD writeFailAt = 0;
  DWORD writeError = 0;
  DWORD writeLimit = 0;
  DWORD overlap = 0;
};

struct TestPort {
  TestMonitor* monitor = nullptr;
  std::u16string name;
  DWORD jobId = 0;
  DWORD writes = 0;  // WritePort calls in the current document
};

__attribute__((constructor)) void Loaded() { ++hcy::test::Probe().loads; }
__attribute__((destructor)) void Unloaded() { ++hcy::test::Probe().unloads; }

LONG QueryValue(const MONITORINIT& init, LPCWSTR name, DWORD* type, std::vector<BYTE>* data) {
  DWORD bytes = 0;
  LONG result = init.pMonitorReg->fpQueryValue(init.hckRegistryRoot, name, type, nullptr, &bytes, init.hSpooler);
  if (result != ERROR_SUCCESS) return result;
  data->assign(bytes, 0);
  return init.pMonitorReg->fpQueryValue(init.hckRegistryRoot, name, type, data->data(), &bytes, init.hSpooler);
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

BOOL WINAPI EnumPorts(HANDLE hMonitor, LPWSTR, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                      LPDWORD pcReturned) {
  auto* monitor = static_cast<TestMonitor*>(hMonitor);
  if (Level != 1 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (monitor->holdEnum) {
    auto& probe = hcy::test::Probe();
    std::unique_lock<std::mutex> guard(probe.lock);
    if (probe.enumHoldArmed) {
      probe.enumHoldArmed = false;
      probe.enumHeld = true;
      const int unloads = probe.unloads;
      probe.changed.notify_all();
      probe.changed.wait_for(guard, std::chrono::seconds(10), [&] { return probe.enumReleased; });
      if (probe.unloads != unloads) probe.unloadedWhileEnumHeld = true;
    }
  }
  if (monitor->enumError) {
    SetLastError(monitor->enumError);
    return FALSE;
  }
  DWORD needed = 0;
  for (const auto& port : monitor->ports) {
    needed += StringBytes(port.c_str());
    needed += Level == 1
                  ? static_cast<DWORD>(sizeof(PORT_INFO_1W))
                  : static_cast<DWORD>(sizeof(PORT_INFO_2W)) + StringBytes(kMonitorName) + StringBytes(kDescription);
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

// The TokenUser SID of the user the calling thread impersonates; empty for nobody.
std::vector<BYTE> ImpersonatedSid() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return {};
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> info(bytes);
  std::vector<BYTE> sid;
  if (bytes && GetTokenInformation(token, TokenUser, info.data(), bytes, &bytes)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    const BYTE* begin = static_cast<const BYTE*>(user);
    sid.assign(begin, begin + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

// Records one port call; takes the probe's lock.
void Note(const char* operation, const TestPort& port, DWORD bytes = 0, BOOL result = TRUE) {
  hcy::test::ObservedCall call;
  call.operation = operation;
  call.port = port.name;
  call.jobId = port.jobId;
  call.thread = std::this_thread::get_id();
  call.userSid = ImpersonatedSid();
  call.bytes = bytes;
  call.handle = result ? &port : nullptr;
  call.result = result;
  auto& probe = hcy::test::Probe();
  std::lock_guard<std::mutex> guard(probe.lock);
  probe.calls.push_back(std::move(call));
  probe.changed.notify_all();
}

// The job's status as the spooler reports it, as a monitor reads it; all ones when it
// cannot be read.
DWORD ReadJobStatus(LPWSTR printer, DWORD jobId) {
  HANDLE handle = nullptr;
  if (!OpenPrinterW(printer, &handle, nullptr)) return 0xFFFFFFFFu;
  DWORD status = 0xFFFFFFFFu;
  DWORD needed = 0;
  GetJobW(handle, jobId, 1, nullptr, 0, &needed);
  std::vector<BYTE> record(needed);
  if (needed >= sizeof(JOB_INFO_1W) && GetJobW(handle, jobId, 1, record.data(), needed, &needed)) {
    status = reinterpret_cast<JOB_INFO_1W*>(record.data())->Status;
  }
  ClosePrinter(handle);
  return status;
}

// Ports compare without regard to case, as the spooler's names do.
bool SamePort(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

BOOL WINAPI OpenPort(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle) {
  auto* monitor = static_cast<TestMonitor*>(hMonitor);
  TestPort refused;
  refused.name = pName;
  if (monitor->openFailures > 0) {
    --monitor->openFailures;
    Note("OpenPort", refused, 0, FALSE);
    SetLastError(monitor->openError ? monitor->openError : static_cast<DWORD>(ERROR_OPEN_FAILED));
    return FALSE;
  }
  auto* port = new TestPort();
  port->monitor = monitor;
  port->name = pName;
  Note("OpenPort", *port);
  {
    auto& probe = hcy::test::Probe();
    std::lock_guard<std::mutex> guard(probe.lock);
    for (const auto& open : monitor->open) {
      if (SamePort(open, port->name)) ++probe.secondOpens;
    }
    monitor->open.push_back(port->name);
    ++probe.openHandles;
  }
  *pHandle = port;
  return TRUE;
}

BOOL WINAPI StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  auto* port = static_cast<TestPort*>(hPort);
  port->jobId = JobId;
  port->writes = 0;
  Note("StartDocPort", *port);
  hcy::test::ObservedJob job;
  job.jobId = JobId;
  job.port = port->name;
  job.printer = pPrinterName ? pPrinterName : u"";
  job.level = Level;
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  if (doc && doc->pDocName) job.document = std::u16string(doc->pDocName);
  job.outputFileNull = doc && !doc->pOutputFile;
  if (doc && doc->pDatatype) job.datatype = doc->pDatatype;
  job.statusAtStart = ReadJobStatus(pPrinterName, JobId);

  auto& probe = hcy::test::Probe();
  std::unique_lock<std::mutex> guard(probe.lock);
  ++probe.portsInJob;
  if (probe.portsInJob > probe.mostPortsInJob) probe.mostPortsInJob = probe.portsInJob;
  probe.changed.notify_all();
  // The peak, not the count now: the other port may have ended its document before this
  // thread wakes up.
  if (port->monitor->overlap) {
    job.overlapMet = probe.changed.wait_for(
        guard, kOverlapWait, [&] { return probe.mostPortsInJob >= static_cast<int>(port->monitor->overlap); });
  }
  probe.jobs.push_back(std::move(job));
  if (port->monitor->startDocError) {
    --probe.portsInJob;
    SetLastError(port->monitor->startDocError);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  auto* port = static_cast<TestPort*>(hPort);
  const TestMonitor& monitor = *port->monitor;
  Note("WritePort", *port, cbBuf);
  ++port->writes;
  if (monitor.writeFailAt && port->writes >= monitor.writeFailAt) {
    SetLastError(monitor.writeError ? monitor.writeError : static_cast<DWORD>(ERROR_WRITE_FAULT));
    return FALSE;
  }
  DWORD taken = monitor.writeLimit && cbBuf > monitor.writeLimit ? monitor.writeLimit : cbBuf;
  {
    auto& probe = hcy::test::Probe();
    std::lock_guard<std::mutex> guard(probe.lock);
    if (auto* job = hcy::test::FindObservedJob(port->jobId))
      job->data.insert(job->data.end(), pBuffer, pBuffer + taken);
  }
  *pcbWritten = taken;
  return TRUE;
}

BOOL WINAPI EndDocPort(HANDLE hPort) {
  auto* port = static_cast<TestPort*>(hPort);
  Note("EndDocPort", *port);
  auto& probe = hcy::test::Probe();
  std::lock_guard<std::mutex> guard(probe.lock);
  --probe.portsInJob;
  if (auto* job = hcy::test::FindObservedJob(port->jobId)) job->ended = true;
  probe.changed.notify_all();
  return TRUE;
}

BOOL WINAPI ClosePort(HANDLE hPort) {
  auto* port = static_cast<TestPort*>(hPort);
  Note("ClosePort", *port);
  {
    auto& probe = hcy::test::Probe();
    std::lock_guard<std::mutex> guard(probe.lock);
    auto& open = port->monitor->open;
    for (auto it = open.begin(); it != open.end(); ++it) {
      if (SamePort(*it, port->name)) {
        open.erase(it);
        break;
      }
    }
    --probe.openHandles;
  }
  delete port;
  return TRUE;
}

VOID WINAPI Shutdown(HANDLE hMonitor) {
  {
    auto& probe = hcy::test::Probe();
    std::lock_guard<std::mutex> guard(probe.lock);
    for (auto& seen : probe.monitors) {
      if (seen.handle == hMonitor) seen.shutDown = true;
    }
  }
  delete static_cast<TestMonitor*>(hMonitor);
}

MONITOR2 MakeTable() {
  MONITOR2 table{};
  table.cbSize = sizeof(MONITOR2);
  table.pfnEnumPorts = EnumPorts;
  table.pfnOpenPort = OpenPort;
  table.pfnStartDocPort = StartDocPort;
  table.pfnWritePort = WritePort;
  table.pfnEndDocPort = EndDocPort;
  table.pfnClosePort = ClosePort;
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
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestHoldEnum", &monitor->holdEnum);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestOpenFailures", &monitor->openFailures);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestOpenError", &monitor->openError);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestStartDocError", &monitor->startDocError);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestWriteFailAt", &monitor->writeFailAt);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestWriteError", &monitor->writeError);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestWriteLimit", &monitor->writeLimit);
  if (result == ERROR_SUCCESS) result = QueryDword(init, u"TestOverlap", &monitor->overlap);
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
  {
    auto& probe = hcy::test::Probe();
    std::lock_guard<std::mutex> guard(probe.lock);
    probe.monitors.push_back(seen);
  }
  *phMonitor = monitor;
  return const_cast<LPMONITOR2>(&kTable);
}
