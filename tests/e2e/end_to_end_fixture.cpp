#include "tests/e2e/end_to_end_fixture.h"

#include <dirent.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/platform_test.h"
#include "tests/support/run_program.h"
#include "tests/support/test_printers.h"
#include "tests/support/monitor_log_text.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr DWORD kJobWaitMs = 60000;
constexpr auto kRecordWait = std::chrono::seconds(15);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  fs::rename(temporary, path);
}

void RunHook(void* context, DWORD jobId, SpoolerJobStep step, DWORD writeCount) {
  (*static_cast<std::function<void(DWORD, SpoolerJobStep, DWORD)>*>(context))(jobId, step, writeCount);
}

// Processes whose program lies inside `folder`: the UI programs a test's monitor started.
std::vector<pid_t> ProcessesRunningFrom(const std::string& folder) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", error);
    if (!error && exe.string().rfind(folder + "/", 0) == 0) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string Describe(const SpoolerJobResult& r) {
  char status[16];
  snprintf(status, sizeof status, "0x%x", r.status);
  return "job " + std::to_string(r.jobId) + ": status " + status + ", engineError " +
         std::to_string(r.engineError) + ", calls " + std::to_string(r.calls) + ", OpenPort " +
         std::to_string(r.openPortResult) + "/" + std::to_string(r.openPortError) + ", StartDocPort " +
         std::to_string(r.startDocResult) + "/" + std::to_string(r.startDocError) + ", bytes " +
         std::to_string(r.bytesAccepted) + "/" + std::to_string(r.bytesSpooled) + ", writes " +
         std::to_string(r.writeCalls) + " (" + std::to_string(r.writeFailures) + " failed, " +
         std::to_string(r.writeLastError) + "), EndDocPort " + std::to_string(r.endDocResult) + "/" +
         std::to_string(r.endDocError);
}

std::vector<std::string> Summary(const std::vector<LogLine>& lines) {
  std::vector<std::string> summary;
  for (const LogLine& line : lines) summary.push_back(line.tag + "|" + line.result);
  return summary;
}

const LogLine* FindLine(const std::vector<LogLine>& lines, const std::string& tag) {
  for (const LogLine& line : lines) {
    if (line.tag == tag) return &line;
  }
  return nullptr;
}

std::string EndToEndTest::InstallFolder() const { return root_->At("drive_c/Program Files/Corvantis/Halcyra"); }
std::string EndToEndTest::DataFolder() const { return root_->At("drive_c/ProgramData/Corvantis/Halcyra"); }
std::string EndToEndTest::ScratchFolder() const { return root_->At("scratch"); }

void EndToEndTest::SetUp() {
  root_ = std::make_unique<TempMachineRoot>();
  // UI programs started as another account must reach the root.
  chmod(root_->path().c_str(), 0755);
  // The UI programs find the machine root through the environment the spooler passes on.
  setenv("HALCYRA_ROOT", root_->path().c_str(), 1);
  ProgramResult setup = RunProgram(HALCYRA_PATH, {"--root", root_->path(), "setup"});
  ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
  for (const char* folder : {"", "/records", "/pids"}) {
    fs::create_directories(ScratchFolder() + folder);
    fs::permissions(ScratchFolder() + folder, fs::perms::all);
  }
  // See the registry as setup left it.
  ASSERT_TRUE(PlatformSetMachineRoot(root_->path().c_str()));
  // A reference UI whose monitor never comes gives up after 20 seconds.
  HKEY product = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvantis\\Halcyra", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &product, nullptr),
            ERROR_SUCCESS);
  DWORD seconds = 20;
  RegSetValueExW(product, u"UIConnectTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), sizeof seconds);
  RegCloseKey(product);

  StartSpooler();
}

void EndToEndTest::StartSpooler() {
  ASSERT_TRUE(SpoolerStart()) << GetLastError();
  spoolerStarted_ = true;
  monitor_ = nullptr;
  for (DWORD i = 0; i < SpoolerMonitorCount() && monitor_ == nullptr; ++i) {
    LPCWSTR name = nullptr;
    const MONITOR2* table = nullptr;
    HANDLE handle = nullptr;
    if (SpoolerGetMonitor(i, &name, &table, &handle) && name != nullptr &&
        std::u16string(name) == u"Halcyra Monitor") {
      monitor_ = table;
      monitorHandle_ = handle;
    }
  }
  ASSERT_NE(monitor_, nullptr) << "the monitor did not load";
}

void EndToEndTest::AddPortAndPrinter(const std::u16string& port, const std::u16string& printer) {
  SpoolerStop();
  spoolerStarted_ = false;
  std::u16string ports = std::u16string(SPOOLER_MONITORS_KEY) + u"\\Halcyra Monitor\\Ports";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, ports.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const WCHAR empty[] = u"";
  ASSERT_EQ(RegSetValueExW(key, port.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty),
            ERROR_SUCCESS);
  RegCloseKey(key);
  StartSpooler();
  ASSERT_EQ(AddTestPrinter(printer, port), 0u);
  // The added printer opened its port; the restart leaves every port to its first job.
  SpoolerStop();
  spoolerStarted_ = false;
  StartSpooler();
}

void EndToEndTest::TearDown() {
  // UI programs go first: a monitor waiting on one of them then ends its job at once.
  EndUiProcesses();
  if (spoolerStarted_) SpoolerStop();
  EndUiProcesses();
  PlatformTestClearClock();
  SpoolerTestClearFailures();
  unsetenv("HALCYRA_ROOT");
}

void EndToEndTest::EndUiProcesses() {
  if (!root_) return;
  auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::vector<pid_t> running = ProcessesRunningFrom(root_->path());
    if (running.empty() || Clock::now() > deadline) return;
    for (pid_t pid : running) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void EndToEndTest::UseScriptedUi(const std::map<std::string, std::string>& script) {
  fs::copy_file(SCRIPTED_UI_PATH, InstallFolder() + "/zolMonitorUI.exe", fs::copy_options::overwrite_existing);
  SetScript(script);
}

void EndToEndTest::SetScript(std::map<std::string, std::string> script) {
  script.emplace("record", ScratchFolder() + "/records");
  script.emplace("pids", ScratchFolder() + "/pids");
  std::string text;
  for (const auto& [key, value] : script) text += key + "=" + value + "\n";
  WriteFileAtomically(InstallFolder() + "/behaviour", text);
}

void EndToEndTest::UseTestClock() { PlatformTestSetClock(nullptr, 0); }

DWORD EndToEndTest::Submit(const TestJob& job) {
  SpoolerJobRequest request{};
  request.printer = job.printer.c_str();
  request.document = job.hasDocument ? job.document.c_str() : nullptr;
  request.data = job.data.data();
  request.dataBytes = static_cast<DWORD>(job.data.size());
  request.totalPages = job.totalPages;
  request.bufferBytes = job.bufferBytes;
  request.user = job.user.empty() ? nullptr : job.user.c_str();
  if (job.hook) {
    hooks_.push_back(std::make_unique<std::function<void(DWORD, SpoolerJobStep, DWORD)>>(job.hook));
    request.stepHook = RunHook;
    request.stepContext = hooks_.back().get();
  }
  DWORD jobId = 0;
  EXPECT_TRUE(SpoolerTestSubmitJob(&request, &jobId)) << "SpoolerTestSubmitJob: " << GetLastError();
  return jobId;
}

SpoolerJobResult EndToEndTest::Await(DWORD jobId) {
  SpoolerJobResult result{};
  EXPECT_TRUE(SpoolerWaitJob(jobId, kJobWaitMs, &result)) << "job " << jobId << " did not end: " << GetLastError();
  return result;
}

DWORD EndToEndTest::SubmitAndAwait(const TestJob& job, SpoolerJobResult* result) {
  DWORD jobId = Submit(job);
  *result = Await(jobId);
  return jobId;
}

std::vector<DWORD> EndToEndTest::Commands(DWORD jobId) {
  DWORD commands[64] = {};
  DWORD count = SpoolerTestJobCommands(jobId, commands, 64);
  return std::vector<DWORD>(commands, commands + std::min<DWORD>(count, 64));
}

bool EndToEndTest::RecordExists(DWORD jobId) {
  return fs::exists(ScratchFolder() + "/records/job-" + std::to_string(jobId) + ".bin");
}

Bytes EndToEndTest::WaitForRecord(DWORD jobId) {
  std::string path = ScratchFolder() + "/records/job-" + std::to_string(jobId) + ".bin";
  auto deadline = Clock::now() + kRecordWait;
  while (!fs::exists(path)) {
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "the scripted UI filed no record for job " << jobId;
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string text = ReadFile(path);
  return Bytes(text.begin(), text.end());
}

std::vector<std::string> EndToEndTest::UiStarts() {
  std::vector<std::string> starts;
  std::ifstream in(ScratchFolder() + "/pids/starts");
  std::string line;
  while (std::getline(in, line)) starts.push_back(line);
  return starts;
}

std::vector<LogLine> EndToEndTest::MonitorLog() { return RelayLogLines(MonitorLogText(DataFolder())); }

std::vector<LogLine> EndToEndTest::JobLines(size_t jobIndex) {
  std::vector<LogLine> all = MonitorLog();
  std::vector<LogLine> job;
  size_t starts = 0;
  for (const LogLine& line : all) {
    if (line.tag == "Qv3StartDocPort" && line.result == "Start") ++starts;
    if (starts == jobIndex + 1) job.push_back(line);
  }
  return job;
}

}  // namespace hcy::test
