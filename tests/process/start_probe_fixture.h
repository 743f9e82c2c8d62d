// The start probe for the portable process tests: where it is, how the tests start it, and
// what it reported. In the Linux layer it is installed in a machine root of the test's own
// as C:\Program Files\Halcyra Test\start_probe.exe; on Windows it is start_probe.exe
// beside the test program. Either way its report goes to a fresh folder of the test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wide_text.h"

namespace hcy::test {

// What the probe wrote about itself.
struct StartReport {
  bool found = false;
  std::vector<std::string> cmdargs;  // its GetCommandLineW split by CommandLineToArgvW
  std::vector<std::string> env;      // its environment block, entry by entry
};

// A process started by a test. When it goes it is ended if still running, waited for and
// both its handles are closed.
struct StartedProbe {
  StartedProbe() = default;
  ~StartedProbe();
  StartedProbe(const StartedProbe&) = delete;
  StartedProbe& operator=(const StartedProbe&) = delete;
  PROCESS_INFORMATION info = {};
};

class StartProbe {
 public:
  StartProbe();
  ~StartProbe();
  // The probe's Windows path.
  const WideString& program() const { return program_; }
  // The value the probe's HCY_PROBE_REPORT must have.
  const std::string& reportPath() const { return reportPath_; }
  // CreateProcessW of `commandLine` (which the call may change, so it is copied) with
  // the monitor's start-up record; the last error tells why it failed.
  BOOL Start(const WCHAR* application, const WideString& commandLine, DWORD flags, LPVOID environment,
             StartedProbe* started, const WCHAR* directory = nullptr) const;
  // The test's own fresh folder (Windows path), for files a test makes.
  const TempFolder& folder() const { return folder_; }
  StartReport Read() const;

 private:
  TempFolder folder_;
  WideString program_;
  std::string reportPath_;
};

// Environment blocks of these strings: UTF-16, and ANSI (plain ASCII entries only).
WideString WideEnvironmentBlock(const std::vector<std::string>& entries);
std::string AnsiEnvironmentBlock(const std::vector<std::string>& entries);

}  // namespace hcy::test
