// wine_e2e_harness.exe: plays the print spooler for the monitor DLL under Wine (or on
// Windows) and checks what reaches the UI program and the log.
//
// Beside it: halcyramon.dll, zolMonitorUI.exe, and the test builds winspool.drv and
// spoolss.dll, which must be the ones loaded (Wine: WINEDLLOVERRIDES=winspool.drv,spoolss=n).
// It installs the UI program where the monitor looks for it (the folder named by
// HKLM\SOFTWARE\Corvantis\Halcyra "InstallDir"), registers the port HALCYRA1: in the
// monitor's "Ports" key, loads the monitor with MONITORINIT and registry callbacks over
// the registry, opens the port once (as the spooler itself, impersonating nobody) and runs
// three jobs through that one port handle before it closes the port:
//   1. the UI program cannot file the job (its Jobs folder is blocked by a file), so it
//      asks for the job to be cancelled: the monitor cancels it with SetJobW;
//   2. a document of some hundred KiB, filed by the UI program byte for byte;
//   3. a job deleted in the spooler after two buffers: the UI program files it as
//      cancelled, with the bytes it received.
// Every finding is printed; the exit status is 0 only when every check passed.
#include <windows.h>

#include <shlobj.h>
#include <winspool.h>
#include <winsplp.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/wine_e2e/findings.h"
#include "tests/wine_e2e/log_checks.h"
#include "tests/wine_e2e/machine_setup.h"
#include "tests/wine_e2e/monitor_registry.h"
#include "tests/wine_e2e/port_job.h"
#include "tests/wine_e2e/product_files.h"
#include "tests/wine_e2e/test_spooler.h"

namespace {

const wchar_t kMonitorName[] = L"Halcyra Monitor";
const wchar_t kPort[] = L"HALCYRA1:";
const wchar_t kPrinter[] = L"Halcyra";
const wchar_t kUser[] = L"e2e";
constexpr DWORD kFiledTimeoutMs = 60000;
constexpr DWORD kUiConnectTimeoutSeconds = 60;
constexpr DWORD kBufferBytes = 65536;

// The end marker that precedes the trailer, and the cancel marker, each with its
// terminator as the monitor sends them.
const char kEndMarker[] = "@@\rQv3_KTR_Port\n@@EOF\t";
const char kCancelMarker[] = "@@\rQv3_KTR_Port\n@@CANCEL\t";

// The port names the monitor lists at level 1.
std::vector<std::wstring> ListedPorts(const MONITOR2* table, HANDLE monitor) {
  std::vector<std::wstring> names;
  DWORD needed = 0;
  DWORD returned = 0;
  table->pfnEnumPorts(monitor, nullptr, 1, nullptr, 0, &needed, &returned);
  if (needed == 0) return names;
  std::vector<BYTE> buffer(needed);
  if (!table->pfnEnumPorts(monitor, nullptr, 1, buffer.data(), needed, &needed, &returned)) return names;
  const PORT_INFO_1W* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) names.emplace_back(ports[i].pName);
  return names;
}

// A document whose bytes tell their offset apart, with the end and cancel markers inside
// it: they are job data there, not an ending.
std::vector<BYTE> PatternDocument(size_t bytes, DWORD seed) {
  std::vector<BYTE> data(bytes);
  DWORD state = seed * 2654435761u + 1;
  for (size_t i = 0; i < bytes; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    data[i] = static_cast<BYTE>(state >> 24);
  }
  if (bytes > 200000 + sizeof kCancelMarker) {
    memcpy(data.data() + 1000, kEndMarker, sizeof kEndMarker);
    memcpy(data.data() + 200000, kCancelMarker, sizeof kCancelMarker);
  }
  return data;
}

std::vector<DWORD> Commands(DWORD jobId) {
  DWORD out[16];
  DWORD count = TestSpoolerJobCommands(jobId, out, 16);
  return std::vector<DWORD>(out, out + (count < 16 ? count : 16));
}

std::string CommandsText(const std::vector<DWORD>& commands) {
  std::string text = "[";
  for (size_t i = 0; i < commands.size(); ++i) text += (i ? ", " : "") + std::to_string(commands[i]);
  return text + "]";
}

// The monitor's log lines written since `offset` bytes of today's file.
struct Harness {
  std::wstring folder;
  std::wstring dataFolder;
  const MONITOR2* table = nullptr;
  HANDLE monitor = nullptr;
  HANDLE port = nullptr;  // HALCYRA1:, open for every job
  DWORD nextJobId = 0;
  Findings findings;
};

PortJobPlan PlanFor(Harness* harness, DWORD jobId, std::vector<BYTE> document) {
  PortJobPlan plan;
  plan.table = harness->table;
  plan.port = harness->port;
  plan.printer = kPrinter;
  plan.jobId = jobId;
  plan.document = std::move(document);
  plan.bufferBytes = kBufferBytes;
  return plan;
}

bool CheckJobThread(const PortJobRun& run, const std::string& job, Findings* findings) {
  findings->Check(!run.timedOut, job + ": the job ended within " + std::to_string(kPortJobTimeoutMs / 1000) + " s");
  // A job thread still inside the monitor leaves nothing sound to go on with.
  if (run.timedOut) ExitProcess(static_cast<UINT>(findings->Report()));
  findings->Check(run.threadError == 0,
                  job + ": job thread impersonates the user (error " + std::to_string(run.threadError) + ")");
  return run.threadError == 0;
}

// 1. The UI program cannot file the job and asks for the job to be cancelled.
void JobCancelledByUi(Harness* harness) {
  const std::string job = "job cancelled by the UI program";
  printf("%s\n", job.c_str());
  Findings* findings = &harness->findings;
  std::wstring blocker = harness->dataFolder + L"\\Jobs";
  HANDLE file = CreateFileW(blocker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  findings->Check(file != INVALID_HANDLE_VALUE, job + ": a file named Jobs blocks the UI program's job folders");
  if (file == INVALID_HANDLE_VALUE) return;
  CloseHandle(file);

  DWORD jobId = harness->nextJobId++;
  TestSpoolerAddJob(kPrinter, jobId, L"blocked.ps", kUser, 0, 1);
  size_t logStart = MonitorLogSize(harness->dataFolder);
  PortJobRun run = RunPortJob(PlanFor(harness, jobId, PatternDocument(100000, jobId)));
  if (CheckJobThread(run, job, findings)) {
    std::vector<DWORD> commands = Commands(jobId);
    std::vector<MonitorLogLine> lines = MonitorLogSince(harness->dataFolder, logStart);
    // The UI program keeps its mutexes and pipe until the monitor has opened the pipe, so
    // the monitor finds Cancel released at its check and cancels the job at the start.
    findings->Check(run.startDoc, job + ": StartDocPort (error " + std::to_string(run.startDocError) + ")");
    findings->Check(run.writeCalls == 0, job + ": the spooler feeds no data to the cancelled job");
    findings->Check(run.endDocCalled && run.endDoc, job + ": EndDocPort");
    findings->Check(commands == std::vector<DWORD>{JOB_CONTROL_CANCEL, JOB_CONTROL_SENT_TO_PRINTER},
                    job + ": SetJobW commands cancel, then sent-to-printer: " + CommandsText(commands));
    CheckMonitorLog(lines,
                    {{"-- Document", "", "blocked.ps"},
                     {"Qv3EndDocPort : PipeSendCancel", nullptr, ""},
                     {"Qv3EndDocPort : NamedPipeClose", "TRUE", ""},
                     {"Qv3EndDocPort", "END", ""}},
                    job, findings);
    printf("    StartDocPort %s; monitor log:\n", run.startDoc ? "TRUE" : "FALSE");
    PrintMonitorLog(lines);
  }
  findings->Check(JobFolders(harness->dataFolder, jobId).empty(), job + ": nothing filed");
  CheckUiRun(harness->dataFolder, jobId,
             {"zolMonitorUI : JobFolder,FALSE,", "zolMonitorUI : CancelHandOver,TRUE,", "zolMonitorUI,END,ExitCode:1"},
             kFiledTimeoutMs, job, &harness->findings);
  findings->Check(DeleteFileW(blocker.c_str()) != FALSE, job + ": the Jobs blocker removed");
}

// Checks the filed job against the document and the record's expected fields.
void CheckFiledJob(Harness* harness, DWORD jobId, const std::vector<BYTE>& expectedData, const std::string& outcome,
                   const std::string& document, const std::string& pages, const std::string& job) {
  Findings* findings = &harness->findings;
  std::wstring folder = WaitForFiledJob(harness->dataFolder, jobId, kFiledTimeoutMs);
  findings->Check(!folder.empty(),
                  job + ": the UI program filed the job (Jobs\\<stamp>-" + std::to_string(jobId) + ")");
  if (folder.empty()) return;
  std::vector<BYTE> data;
  bool read = ReadWholeFile(folder + L"\\data.prn", &data);
  findings->Check(read && data.size() == expectedData.size(), job + ": data.prn holds " +
                                                                  std::to_string(expectedData.size()) + " bytes (has " +
                                                                  std::to_string(data.size()) + ")");
  findings->Check(read && data == expectedData, job + ": data.prn equals the bytes sent, byte for byte");
  std::vector<BYTE> record;
  ReadWholeFile(folder + L"\\job.json", &record);
  std::string json(record.begin(), record.end());
  findings->Check(JsonField(json, "jobId") == std::to_string(jobId) && JsonField(json, "outcome") == outcome &&
                      JsonField(json, "document") == document && JsonField(json, "pages") == pages &&
                      JsonField(json, "bytes") == std::to_string(expectedData.size()),
                  job + ": job.json " + json.substr(0, json.find('\n')));
}

// 2. A document relayed whole and filed byte for byte.
void JobCompleted(Harness* harness) {
  const std::string job = "completed job";
  printf("%s\n", job.c_str());
  Findings* findings = &harness->findings;
  DWORD jobId = harness->nextJobId++;
  TestSpoolerAddJob(kPrinter, jobId, L"e2e-report.ps", kUser, 0, 3);
  std::vector<BYTE> document = PatternDocument(300 * 1024 + 123, jobId);
  size_t logStart = MonitorLogSize(harness->dataFolder);
  DWORD getJobCallsBefore = TestSpoolerGetJobCalls();
  PortJobRun run = RunPortJob(PlanFor(harness, jobId, document));
  DWORD getJobCalls = TestSpoolerGetJobCalls() - getJobCallsBefore;
  if (!CheckJobThread(run, job, findings)) return;
  findings->Check(run.startDoc, job + ": StartDocPort (error " + std::to_string(run.startDocError) + ")");
  DWORD buffers = static_cast<DWORD>((document.size() + kBufferBytes - 1) / kBufferBytes);
  findings->Check(run.writeCalls == buffers && run.writeFailures == 0 && run.bytesAccepted == document.size(),
                  job + ": " + std::to_string(buffers) + " WritePort calls took every byte (" +
                      std::to_string(run.bytesAccepted) + ", last error " + std::to_string(run.writeLastError) + ")");
  findings->Check(run.endDocCalled && run.endDoc, job + ": EndDocPort");
  // The size query and the read at the start and at the end, and one probe per buffer.
  findings->Check(getJobCalls == 2 + buffers + 2, job + ": GetJobW called " + std::to_string(2 + buffers + 2) +
                                                      " times (" + std::to_string(getJobCalls) + ")");
  std::vector<DWORD> commands = Commands(jobId);
  findings->Check(commands == std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER},
                  job + ": SetJobW command sent-to-printer alone: " + CommandsText(commands));
  CheckFiledJob(harness, jobId, document, "completed", "e2e-report.ps", "3", job);
  std::vector<MonitorLogLine> lines = MonitorLogSince(harness->dataFolder, logStart);
  CheckMonitorLog(lines,
                  {{"-- Document", "", "e2e-report.ps"},
                   {"Qv3EndDocPort : PipeSendEnd", "TRUE", ""},
                   {"Qv3EndDocPort : NamedPipeClose", "", ""},
                   {"Qv3EndDocPort : NamedPipeClose", "TRUE", ""},
                   {"Qv3EndDocPort", "END", ""}},
                  job, findings);
  printf("    monitor log:\n");
  PrintMonitorLog(lines);
  CheckUiRun(harness->dataFolder, jobId,
             {"zolMonitorUI : ConnectNamedPipe,TRUE,", "zolMonitorUI : Outcome,completed,",
              "zolMonitorUI : FileJob,TRUE,", "zolMonitorUI,END,ExitCode:0"},
             kFiledTimeoutMs, job, &harness->findings);
}

// 3. A job deleted in the spooler after two buffers: the cancel marker ends the stream.
void JobDeletedInSpooler(Harness* harness) {
  const std::string job = "job deleted in the spooler";
  printf("%s\n", job.c_str());
  Findings* findings = &harness->findings;
  DWORD jobId = harness->nextJobId++;
  TestSpoolerAddJob(kPrinter, jobId, L"deleted.ps", kUser, 0, 2);
  std::vector<BYTE> document = PatternDocument(400 * 1024, jobId);
  PortJobPlan plan = PlanFor(harness, jobId, document);
  plan.deleteAfterWrites = 2;
  size_t logStart = MonitorLogSize(harness->dataFolder);
  PortJobRun run = RunPortJob(plan);
  if (!CheckJobThread(run, job, findings)) return;
  findings->Check(run.startDoc, job + ": StartDocPort (error " + std::to_string(run.startDocError) + ")");
  findings->Check(run.writeCalls == 2 && run.writeFailures == 0 && run.bytesAccepted == 2 * kBufferBytes,
                  job + ": two buffers written before the delete");
  findings->Check(run.endDocCalled && run.endDoc, job + ": EndDocPort");
  std::vector<DWORD> commands = Commands(jobId);
  findings->Check(commands == std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER},
                  job + ": SetJobW command sent-to-printer alone: " + CommandsText(commands));
  std::vector<BYTE> sent(document.begin(), document.begin() + 2 * kBufferBytes);
  CheckFiledJob(harness, jobId, sent, "cancelled", "", "0", job);
  std::vector<MonitorLogLine> lines = MonitorLogSince(harness->dataFolder, logStart);
  CheckMonitorLog(lines,
                  {{"-- Document", "", "deleted.ps"},
                   {"Qv3EndDocPort : PipeSendCancel", "TRUE", ""},
                   {"Qv3EndDocPort : NamedPipeClose", "TRUE", ""},
                   {"Qv3EndDocPort", "END", ""}},
                  job, findings);
  printf("    monitor log:\n");
  PrintMonitorLog(lines);
  CheckUiRun(harness->dataFolder, jobId,
             {"zolMonitorUI : Outcome,cancelled,Bytes:" + std::to_string(2 * kBufferBytes),
              "zolMonitorUI : FileJob,TRUE,", "zolMonitorUI,END,ExitCode:0"},
             kFiledTimeoutMs, job, &harness->findings);
}

int Run() {
  Harness harness;
  Findings* findings = &harness.findings;
  harness.folder = OwnFolder();
  printf("setup\n");
  std::wstring spoolerClient = ModulePath(L"winspool.drv");
  bool testClient = IsTestBuild(L"winspool.drv", "TestSpoolerJobCommands") && InFolder(spoolerClient, harness.folder);
  findings->Check(testClient, "the test winspool.drv is loaded, not the system's (" + Narrow(spoolerClient) + ")");
  if (!testClient) return findings->Report();
  findings->Check(TestSpoolerAddPrinter(kPrinter) != FALSE, "printer Halcyra added");
  std::wstring appData = CommonAppData();
  harness.dataFolder = appData + L"\\Corvantis\\Halcyra";
  int created = SHCreateDirectoryExW(nullptr, harness.dataFolder.c_str(), nullptr);
  findings->Check(!appData.empty() && (created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS),
                  "product data folder " + Narrow(harness.dataFolder));
  if (!InstallUiProgram(harness.folder, kUiConnectTimeoutSeconds, findings)) return findings->Report();
  HKEY root = MonitorRegistryRoot(kMonitorName, kPort, findings);
  if (root == nullptr) return findings->Report();

  HMODULE library = LoadLibraryW((harness.folder + L"\\halcyramon.dll").c_str());
  DWORD loadError = library == nullptr ? GetLastError() : 0;
  findings->Check(library != nullptr, "halcyramon.dll loaded (error " + std::to_string(loadError) + ")");
  if (library == nullptr) return findings->Report();
  std::wstring impersonation = ModulePath(L"spoolss.dll");
  findings->Check(
      IsTestBuild(L"spoolss.dll", "TestSpoolerImpersonationCalls") && InFolder(impersonation, harness.folder),
      "the test spoolss.dll is loaded, not the system's (" + Narrow(impersonation) + ")");
  using Initialize = LPMONITOR2(WINAPI*)(PMONITORINIT, PHANDLE);
  auto initialize =
      reinterpret_cast<Initialize>(reinterpret_cast<void*>(GetProcAddress(library, "InitializePrintMonitor2")));
  findings->Check(initialize != nullptr, "InitializePrintMonitor2 exported");
  if (initialize == nullptr) return findings->Report();

  MONITORINIT init{};
  init.cbSize = sizeof init;
  init.hSpooler = HarnessSpoolerHandle();
  init.hckRegistryRoot = root;
  init.pMonitorReg = HarnessRegistryCallbacks();
  init.bLocal = TRUE;
  init.pszServerName = nullptr;
  harness.table = initialize(&init, &harness.monitor);
  DWORD initError = harness.table == nullptr ? GetLastError() : 0;
  findings->Check(harness.table != nullptr && harness.monitor != nullptr,
                  "InitializePrintMonitor2 returned its table (error " + std::to_string(initError) + ")");
  if (harness.table == nullptr) return findings->Report();
  findings->Check(harness.table->cbSize == sizeof(MONITOR2),
                  "the table's size field is sizeof(MONITOR2): " + std::to_string(harness.table->cbSize));
  bool listed = false;
  for (const auto& name : ListedPorts(harness.table, harness.monitor)) listed = listed || name == kPort;
  findings->Check(listed, "EnumPorts lists HALCYRA1: from the Ports key");

  // As the spooler does, the port is opened once, on a thread that impersonates nobody,
  // and serves every job until it is closed.
  std::wstring portName = kPort;
  BOOL opened = harness.table->pfnOpenPort(harness.monitor, portName.data(), &harness.port);
  DWORD openError = opened ? 0 : GetLastError();
  findings->Check(opened != FALSE && harness.port != nullptr,
                  "OpenPort of HALCYRA1: as the spooler (error " + std::to_string(openError) + ")");
  if (opened) {
    harness.nextJobId = static_cast<DWORD>(GetTickCount64() / 1000 % 100000) * 10 + 1;
    AgedLogs agedLogs = PlantAgedLogs(harness.dataFolder, findings);
    JobCancelledByUi(&harness);
    CheckAgedLogs(agedLogs, findings);
    JobCompleted(&harness);
    JobDeletedInSpooler(&harness);
    findings->Check(harness.table->pfnClosePort(harness.port) != FALSE, "ClosePort after the three jobs");
  }
  findings->Check(TestSpoolerOpenPrinterHandles() == 0, "every printer handle the monitor opened is closed");

  harness.table->pfnShutdown(harness.monitor);
  FreeLibrary(library);
  RegCloseKey(root);

  return findings->Report();
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  return Run();
}
