#include "tests/relay/relay_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "log/log_writer.h"
#include "monitor/monitor_operations.h"
#include "monitor/port_list.h"
#include "platform/platform_cxx.h"
#include "relay/rendezvous_names.h"
#include "tests/relay/fake_spooler.h"
#include "tests/support/monitor_log_text.h"

namespace hcy::test {
namespace {

const char kDataFolderInRoot[] = "drive_c/ProgramData/Corvantis/Halcyra";
const char kInstallFolderInRoot[] = "drive_c/Program Files/Corvantis/Halcyra";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits, a few seconds at most, until no process runs the program at `path`.
void WaitForProbes(const std::string& path) {
  std::error_code error;
  std::filesystem::path program = std::filesystem::weakly_canonical(path, error);
  if (error || !std::filesystem::exists(program, error)) return;
  for (int i = 0; i < 500; ++i) {
    bool running = false;
    // Processes come and go while the listing is read: every step reports through
    // `error` instead of throwing.
    std::filesystem::directory_iterator entry("/proc", error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
      std::error_code unreadable;
      if (std::filesystem::read_symlink(entry->path() / "exe", unreadable) == program && !unreadable) {
        running = true;
        break;
      }
    }
    if (!running) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::u16string StampOf(const SYSTEMTIME& time) {
  char text[64];
  snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", time.wYear, time.wMonth, time.wDay, time.wHour,
           time.wMinute, time.wSecond, time.wMilliseconds);
  return Wide(text);
}

SYSTEMTIME StampTimeOf(const std::u16string& name) {
  std::string stamp = Narrow(name.substr(name.size() - 17));
  auto field = [&](size_t at, size_t length) { return static_cast<WORD>(std::stoi(stamp.substr(at, length))); };
  SYSTEMTIME time = {};
  time.wYear = field(0, 4);
  time.wMonth = field(4, 2);
  time.wDay = field(6, 2);
  time.wHour = field(8, 2);
  time.wMinute = field(10, 2);
  time.wSecond = field(12, 2);
  time.wMilliseconds = field(14, 3);
  return time;
}

SYSTEMTIME FreshLocalTime() {
  WCHAR name[RENDEZVOUS_NAME_CAPACITY] = {};
  CreatePipeName(name);
  SYSTEMTIME time = {};
  time.wYear = static_cast<WORD>(StampTimeOf(name).wYear + 1);
  time.wMonth = 1;
  time.wDay = 1;
  time.wHour = 10;
  time.wMilliseconds = 100;
  return time;
}

JobNames NamesAt(const SYSTEMTIME& time) {
  SYSTEMTIME ready = time;
  ready.wMilliseconds = static_cast<WORD>(time.wMilliseconds + 1);
  SYSTEMTIME cancel = time;
  cancel.wMilliseconds = static_cast<WORD>(time.wMilliseconds + 2);
  return JobNames{u"\\\\.\\pipe\\WJXMonUI-" + StampOf(time), u"Global\\WJXMonUI_Ready-" + StampOf(ready),
                  u"Global\\WJXMonUI_Cancel-" + StampOf(cancel)};
}

HANDLE OwnImpersonationToken() {
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) return nullptr;
  HANDLE token = nullptr;
  if (!DuplicateTokenEx(process, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, &token)) {
    token = nullptr;
  }
  CloseHandle(process);
  return token;
}

JobThread::JobThread(HANDLE token) {
  std::promise<void> started;
  std::future<void> ready = started.get_future();
  thread_ = std::thread([this, token, &started] {
    HANDLE impersonation = token != nullptr ? token : OwnImpersonationToken();
    bool impersonating = impersonation != nullptr && SetThreadToken(nullptr, impersonation);
    if (impersonation != nullptr && token == nullptr) CloseHandle(impersonation);
    started.set_value();
    if (!impersonating) ADD_FAILURE() << "the job thread cannot impersonate";
    Loop();
    RevertToSelf();
  });
  ready.wait();
}

JobThread::~JobThread() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void JobThread::Loop() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return hasPending_ || stop_; });
    if (hasPending_) {
      std::function<void()> call = pending_;
      guard.unlock();
      call();
      guard.lock();
      hasPending_ = false;
      wake_.notify_all();
      continue;
    }
    if (stop_) return;
  }
}

void JobThread::Run(const std::function<void()>& call) {
  std::unique_lock<std::mutex> guard(lock_);
  pending_ = call;
  hasPending_ = true;
  wake_.notify_all();
  wake_.wait(guard, [this] { return !hasPending_; });
}

BOOL JobThread::RunBool(const std::function<BOOL()>& call, DWORD* lastError) {
  BOOL result = FALSE;
  DWORD error = 0;
  Run([&] {
    result = call();
    error = GetLastError();
  });
  if (lastError != nullptr) *lastError = error;
  return result;
}

void RelayTest::SetUp() {
  startTime_ = FreshLocalTime();
  PlatformTestSetClock(&startTime_, 0);
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  SetLogCounterFrequency(frequency.QuadPart);
  PrepareLogPath();

  FakeSpoolerReset();
  FakeSpoolerAddPrinter(kPrinter);

  monitor_.signature = MONITOR_SIGNATURE;
  port_ = CreatePortEntry(&monitor_, u"HALCYRA1:");
  ASSERT_NE(port_, nullptr);

  SetProbeRecordPath(root_.At("probe-record"));
}

void RelayTest::SetProbeRecordPath(const std::string& path) {
  probeRecord_ = path;
  setenv("RELAY_PROBE_RECORD", probeRecord_.c_str(), 1);
}

void RelayTest::TearDown() {
  // A probe the monitor started runs on its own; the machine root it writes into goes
  // only once it has ended.
  WaitForProbes(root_.At(kInstallFolderInRoot) + "/zolMonitorUI.exe");
  // The port lets go of the pipe before the UI's stand-ins stop reading it.
  FreePortList(&monitor_);
  port_ = nullptr;
  uis_.clear();
  FakeSpoolerReset();
  PlatformTestClearClock();
  unsetenv("RELAY_PROBE_RECORD");
}

void RelayTest::InstallProbe() {
  std::filesystem::path folder = root_.At(kInstallFolderInRoot);
  std::filesystem::create_directories(folder);
  // Copied once: a probe that still runs keeps its file busy.
  std::filesystem::copy_file(RELAY_ARGV_PROBE_PATH, folder / "zolMonitorUI.exe",
                             std::filesystem::copy_options::skip_existing);

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvantis\\Halcyra", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::u16string value = kInstallFolder;
  ASSERT_EQ(RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

std::vector<std::string> RelayTest::ProbeRecord() const {
  std::string text = ReadFile(probeRecord_);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> RelayTest::AwaitProbeRecord() const {
  for (int i = 0; i < 500; ++i) {
    std::vector<std::string> record = ProbeRecord();
    if (!record.empty()) return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TestUi& RelayTest::StartUi(const JobNames& names, UiBehaviour behaviour) {
  uis_.push_back(std::make_unique<TestUi>(names, behaviour));
  return *uis_.back();
}

std::vector<LogLine> RelayTest::RelayLines() const {
  return RelayLogLines(MonitorLogText(root_.At(kDataFolderInRoot)));
}

std::vector<LogLine> RelayTest::LinesOfLastStart() const {
  std::vector<LogLine> lines = RelayLines();
  for (size_t i = lines.size(); i > 0; --i) {
    if (lines[i - 1].tag == "Qv3StartDocPort" && lines[i - 1].result == "Start") {
      return std::vector<LogLine>(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    }
  }
  return {};
}

void RelayJobTest::SetUp() {
  RelayTest::SetUp();
  AddJob();
}

void RelayJobTest::AddJob(std::optional<std::u16string> document, DWORD status) {
  FakeJob job;
  job.id = kJobId;
  job.document = std::move(document);
  job.status = status;
  job.totalPages = 3;
  FakeSpoolerAddJob(job);
}

BOOL RelayJobTest::Start(JobThread& job, DWORD* error, LPWSTR printer) {
  std::u16string name = kPrinter;
  LPWSTR printerName = printer != nullptr ? printer : name.data();
  return job.RunBool([&] { return StartDocPort(port(), printerName, kJobId, 1, nullptr); }, error);
}

BOOL RelayJobTest::Write(JobThread& job, const std::string& bytes, DWORD* written, DWORD* error) {
  std::string data = bytes;
  DWORD count = 0;
  BOOL result = job.RunBool(
      [&] { return WritePort(port(), reinterpret_cast<LPBYTE>(data.data()), static_cast<DWORD>(data.size()), &count); },
      error);
  if (written != nullptr) *written = count;
  return result;
}

BOOL RelayJobTest::End(JobThread& job, DWORD* error) {
  return job.RunBool([&] { return EndDocPort(port()); }, error);
}

void RelayJobTest::ExpectPortFree() {
  EXPECT_EQ(port()->flags & PORT_FLAG_IN_JOB, 0u);
  EXPECT_EQ(port()->printerName, nullptr);
  EXPECT_EQ(FakeSpoolerOpenPrinters(), 0);
  EXPECT_TRUE(port()->hPipe == nullptr || port()->hPipe == INVALID_HANDLE_VALUE);
  EXPECT_EQ(port()->nQv3MutexReady, nullptr);
  EXPECT_EQ(port()->nQv3MutexCancel, nullptr);
}

}  // namespace hcy::test
