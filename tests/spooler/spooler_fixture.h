// The machine root, registry helpers and monitor installation every spooler suite uses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/spooler/test_monitor_probe.h"
#include "tests/support/client_api.h"
#include "tests/support/temp_machine_root.h"
#include "tests/support/test_printers.h"

namespace hcy::test {

inline const std::u16string kMonitors = SPOOLER_MONITORS_KEY;

inline std::u16string MonitorKey(const std::u16string& name) { return kMonitors + u"\\" + name; }

inline HKEY CreateKey(const std::u16string& path) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  return key;
}

inline void SetValue(const std::u16string& path, LPCWSTR name, DWORD type, const void* data, size_t bytes) {
  HKEY key = CreateKey(path);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void SetDword(const std::u16string& path, LPCWSTR name, DWORD value) {
  SetValue(path, name, REG_DWORD, &value, sizeof value);
}

// REG_SZ text of a value, or the registry's error as text.
inline std::u16string QueryText(const std::u16string& path, LPCWSTR name) {
  HKEY key = nullptr;
  if (LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key)) {
    return u"error " + hcy::Wide(std::to_string(result));
  }
  WCHAR text[128] = {};
  DWORD bytes = sizeof text - sizeof(WCHAR);
  DWORD type = REG_NONE;
  LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return u"error " + hcy::Wide(std::to_string(result));
  return text;
}

class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hcy::test::ResetProbe();
    SpoolerTestClearFailures();
  }
  void TearDown() override {
    SpoolerStop();
    SpoolerTestClearFailures();
  }

  // Places a copy of the test monitor in the system folder as `file` and registers it as
  // monitor `name` listing `ports`.
  void Install(const std::u16string& name, const std::string& file, const std::vector<std::u16string>& ports = {}) {
    std::filesystem::copy_file(TEST_MONITOR_PATH, root_.At("drive_c/Windows/System32/" + file),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(AddTestMonitor(name, hcy::Wide(file)), ERROR_SUCCESS);
    if (!ports.empty()) {
      std::u16string multi;
      for (const auto& port : ports) multi += port + u'\0';
      multi += u'\0';
      SetValue(MonitorKey(name), u"TestPorts", REG_MULTI_SZ, multi.data(), multi.size() * sizeof(WCHAR));
    }
  }

  // The index SpoolerStart gave monitor `name`.
  static DWORD IndexOf(const std::u16string& name) {
    for (DWORD i = 0; i < SpoolerMonitorCount(); ++i) {
      LPCWSTR seen = nullptr;
      if (SpoolerGetMonitor(i, &seen, nullptr, nullptr) && name == seen) return i;
    }
    ADD_FAILURE() << "monitor " << hcy::Narrow(name) << " not found";
    return 0xFFFFFFFFu;
  }

  hcy::test::TempMachineRoot root_;
};

// Holds a job at one step of its run until the test lets it go. A gate lets go by itself
// after 10 s, so a failing test never holds up its teardown for long; it must outlive the
// job's run (keep it in the fixture: SpoolerStop in TearDown waits for the run).
class JobGate {
 public:
  explicit JobGate(SpoolerJobStep step, DWORD writeCount = 0) : step_(step), writeCount_(writeCount) {}

  static void Hook(void* context, DWORD, SpoolerJobStep step, DWORD writeCount) {
    auto* gate = static_cast<JobGate*>(context);
    if (step != gate->step_ || writeCount != gate->writeCount_) return;
    std::unique_lock<std::mutex> guard(gate->lock_);
    gate->reached_ = true;
    gate->changed_.notify_all();
    gate->changed_.wait_for(guard, kLimit, [&] { return gate->released_; });
  }

  // Whether the job reached the gate within 10 s.
  bool WaitReached() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kLimit, [&] { return reached_; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr auto kLimit = std::chrono::seconds(10);
  const SpoolerJobStep step_;
  const DWORD writeCount_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
};

// A running spooler with the test monitor "Test" listing ports P1: and P2:, the printers
// "Printer One" on P1: and "Printer Two" on P2:, added through the client API.
class JobTest : public SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    Install(u"Test", "test.dll", {u"P1:", u"P2:"});
    ASSERT_TRUE(SpoolerStart());
    ASSERT_EQ(AddTestPrinter(u"Printer One", u"P1:"), 0u);
    ASSERT_EQ(AddTestPrinter(u"Printer Two", u"P2:"), 0u);
    // The host starts again with its printers in place: no port is open before its first
    // job, and the monitor has seen nothing yet.
    SpoolerStop();
    hcy::test::ResetProbe();
    ASSERT_TRUE(SpoolerStart());
  }

  // Sets a REG_DWORD behaviour of the test monitor and restarts the spooler so that the
  // monitor reads it.
  void SetMonitorBehaviour(LPCWSTR name, DWORD value) {
    SpoolerStop();
    SetDword(MonitorKey(u"Test"), name, value);
    ASSERT_TRUE(SpoolerStart());
  }

  // The request points into `data`, which must outlive its submission; a temporary does
  // not, so one is refused at compile time.
  static SpoolerJobRequest Request(LPCWSTR printer, std::vector<BYTE>&& data) = delete;
  static SpoolerJobRequest Request(LPCWSTR printer, const std::vector<BYTE>& data) {
    SpoolerJobRequest request{};
    request.printer = printer;
    request.document = u"Report";
    request.data = data.empty() ? nullptr : data.data();
    request.dataBytes = static_cast<DWORD>(data.size());
    request.totalPages = 3;
    return request;
  }

  // Submits and waits up to 10 s for the job's end.
  static SpoolerJobResult Run(const SpoolerJobRequest& request) {
    DWORD id = 0;
    SpoolerJobResult result{};
    EXPECT_TRUE(SpoolerTestSubmitJob(&request, &id)) << GetLastError();
    EXPECT_TRUE(SpoolerWaitJob(id, 10000, &result)) << GetLastError();
    return result;
  }

  // `bytes` bytes that differ from one position to the next.
  static std::vector<BYTE> Pattern(size_t bytes) {
    std::vector<BYTE> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<BYTE>((i * 7 + i / 251) & 0xFF);
    return data;
  }

  // The port calls the monitor saw for one job, by operation name.
  static std::vector<std::string> CallsOf(DWORD jobId, const std::u16string& port) {
    std::lock_guard<std::mutex> guard(Probe().lock);
    std::vector<std::string> calls;
    for (const auto& call : Probe().calls) {
      if (call.port == port && (call.jobId == jobId || call.jobId == 0)) calls.push_back(call.operation);
    }
    return calls;
  }

  JobGate startGate_{SPOOLER_STEP_BEFORE_START_DOC};  // holds a job before StartDocPort
  JobGate writeGate_{SPOOLER_STEP_AFTER_WRITE, 1};    // holds a job after its first write
};

}  // namespace hcy::test
