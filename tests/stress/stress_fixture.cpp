#include "tests/stress/stress_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "monitor/monitor_types.h"
#include "platform/platform_test.h"
#include "tests/support/test_printers.h"
#include "tests/support/client_api.h"
#include "ui/job_record.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

const char16_t kMonitorName[] = u"Halcyra Monitor";

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the process has ended: gone, or a zombie with no thread left. Its files are
// closed only when its last thread has exited; the group leader shows as a zombie before
// that while the other threads are still going down.
bool Ended(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  int fd = open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char text[512];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return true;
  std::string line(text, static_cast<size_t>(got));
  size_t paren = line.rfind(')');  // the state follows the command name and a blank
  if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z') return false;
  size_t threads = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder + "/task", error)) {
    (void)entry;
    ++threads;
  }
  return threads <= 1;
}

}  // namespace

uint32_t StressSeed() {
  if (const char* fixed = getenv("HALCYRA_STRESS_SEED")) return static_cast<uint32_t>(strtoul(fixed, nullptr, 10));
  return std::random_device{}();
}

Watchdog::Watchdog(std::chrono::seconds limit, std::string context) : context_(std::move(context)) {
  thread_ = std::thread([this, limit] {
    std::unique_lock<std::mutex> guard(lock_);
    if (disarmed_.wait_for(guard, limit, [this] { return !armed_; })) return;
    fprintf(stderr, "watchdog: %s: still waiting for %s after %lld s; a thread is blocked\n", context_.c_str(),
            phase_.c_str(), static_cast<long long>(limit.count()));
    fflush(stderr);
    abort();
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    armed_ = false;
  }
  disarmed_.notify_all();
  thread_.join();
}

void Watchdog::Phase(const std::string& phase) {
  std::lock_guard<std::mutex> guard(lock_);
  phase_ = phase;
}

bool KillAndWait(pid_t pid) {
  if (pid <= 0) return false;
  kill(pid, SIGKILL);
  auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  while (!Ended(pid)) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void StressTest::SetUp() {
  EndToEndTest::SetUp();
  if (HasFatalFailure()) return;
  for (const char* folder : {"/stress", "/stress/plan", "/stress/marks"}) {
    fs::create_directories(ScratchFolder() + folder);
    fs::permissions(ScratchFolder() + folder, fs::perms::all);
  }
}

std::u16string StressTest::PortName(size_t index) {
  std::string name = "HALCYRA" + std::to_string(index + 1) + ":";
  return std::u16string(name.begin(), name.end());
}

std::u16string StressTest::PrinterName(size_t index) {
  if (index == 0) return u"Halcyra";
  std::string name = "Stress " + std::to_string(index + 1);
  return std::u16string(name.begin(), name.end());
}

void StressTest::AddJobPorts(size_t count) {
  for (size_t index = 1; index < count; ++index) {
    std::u16string port = PortName(index);
    ASSERT_TRUE(AddTestPort(kMonitorName, port)) << Narrow(port) << ": " << GetLastError();
    ASSERT_EQ(AddTestPrinter(PrinterName(index), port), 0u) << Narrow(port);
  }
}

void StressTest::UseSteppingUi() {
  fs::copy_file(STEPPING_UI_PATH, InstallFolder() + "/zolMonitorUI.exe", fs::copy_options::overwrite_existing);
}

void StressTest::PlanJob(DWORD jobId, const std::string& plan) {
  std::string path = ScratchFolder() + "/stress/plan/" + std::to_string(jobId);
  std::ofstream(path + ".tmp", std::ios::trunc) << plan << "\n";
  fs::rename(path + ".tmp", path);
}

std::string StressTest::MarksFolder() const { return ScratchFolder() + "/stress/marks"; }

std::string StressTest::MarkPath(DWORD jobId, const std::string& suffix) const {
  return MarksFolder() + "/" + std::to_string(jobId) + suffix;
}

pid_t StressTest::UiPid(DWORD jobId) const {
  std::ifstream in(MarkPath(jobId, ".pid"));
  long pid = -1;
  return (in >> pid) ? static_cast<pid_t>(pid) : -1;
}

std::string StressTest::FiledJob(DWORD jobId, std::chrono::milliseconds wait) {
  // <17-digit stamp>-<job id>
  const std::string suffix = "-" + std::to_string(jobId);
  auto isJobFolder = [&](const std::string& name) {
    return name.size() == 17 + suffix.size() && name.compare(17, std::string::npos, suffix) == 0 &&
           std::all_of(name.begin(), name.begin() + 17, [](char c) { return c >= '0' && c <= '9'; });
  };
  auto deadline = SteadyClock::now() + wait;
  for (;;) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DataFolder() + "/Jobs", error)) {
      if (isJobFolder(entry.path().filename().string()) && fs::exists(entry.path() / "job.json")) {
        return entry.path().string();
      }
    }
    if (SteadyClock::now() > deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void StressTest::ExpectCompletedAndFiled(const TestJob& job, DWORD jobId, const SpoolerJobResult& result) {
  SCOPED_TRACE("job " + std::to_string(jobId) + " on " + Narrow(job.printer));
  EXPECT_TRUE(result.startDocResult) << Describe(result);
  EXPECT_EQ(result.bytesAccepted, job.data.size()) << Describe(result);
  EXPECT_EQ(result.writeFailures, 0u) << Describe(result);
  EXPECT_TRUE(result.endDocResult) << Describe(result);
  EXPECT_EQ(Commands(jobId), std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
  std::string folder = FiledJob(jobId, std::chrono::seconds(20));
  ASSERT_FALSE(folder.empty()) << "not filed";
  std::string data = ReadWhole(fs::path(folder) / "data.prn");
  EXPECT_EQ(data.size(), job.data.size());
  EXPECT_TRUE(data == std::string(job.data.begin(), job.data.end())) << "data.prn differs from the printed bytes";
  hcy::ui::JobRecord record;
  record.jobId = jobId;
  record.document = hcy::ui::WideText(job.document.begin(), job.document.end());
  record.pages = static_cast<int32_t>(job.totalPages);
  record.outcome = hcy::ui::JobOutcome::Completed;
  record.bytes = job.data.size();
  EXPECT_EQ(ReadWhole(fs::path(folder) / "job.json"), hcy::ui::JobRecordJson(record));
}

std::set<std::u16string> StressTest::ListedPorts() {
  std::set<std::u16string> names;
  DWORD needed = 0;
  DWORD count = 0;
  monitor_->pfnEnumPorts(monitorHandle_, nullptr, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(monitor_->pfnEnumPorts(monitorHandle_, nullptr, 1, buffer.data(), needed, &needed, &count))
      << GetLastError();
  for (DWORD i = 0; i < count; ++i) names.insert(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName);
  return names;
}

std::set<std::u16string> StressTest::StoredPorts() {
  std::set<std::u16string> names;
  std::u16string path = std::u16string(SPOOLER_MONITORS_KEY) + u"\\" + kMonitorName + u"\\Ports";
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  if (key == nullptr) return names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD chars = 256;
    LONG result = RegEnumValueW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) {
      EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.insert(std::u16string(name, chars));
  }
  RegCloseKey(key);
  return names;
}

// Read with no job running and no other thread in the monitor.
std::set<std::u16string> StressTest::PortListNames() {
  std::set<std::u16string> names;
  for (PortEntry* port = static_cast<MonitorContext*>(monitorHandle_)->ports; port != nullptr; port = port->next) {
    names.insert(port->name);
  }
  return names;
}

std::vector<std::string> StressTest::BusyPorts() {
  std::vector<std::string> busy;
  for (PortEntry* port = static_cast<MonitorContext*>(monitorHandle_)->ports; port != nullptr; port = port->next) {
    std::string what;
    if (port->flags & PORT_FLAG_IN_JOB) what += " in a job;";
    if (port->hPipe != nullptr && port->hPipe != INVALID_HANDLE_VALUE) what += " pipe open;";
    if (port->nQv3MutexReady != nullptr) what += " Ready held;";
    if (port->nQv3MutexCancel != nullptr) what += " Cancel held;";
    // The spooler keeps each port it served open once, between jobs too.
    if (port->openCount > 1) what += " open " + std::to_string(port->openCount) + ";";
    if (!what.empty()) busy.push_back(Narrow(port->name) + ":" + what);
  }
  return busy;
}

std::map<std::string, size_t> StressTest::LogCounts() {
  std::map<std::string, size_t> counts;
  for (const std::string& line : Summary(MonitorLog())) ++counts[line];
  return counts;
}

}  // namespace hcy::test
