// Support for the process tests: a machine root with the probe program installed, the
// probe's report, and guards that end every started process and every impersonation also
// when a test fails.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "tests/process/start_probe_fixture.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

// What the probe wrote about itself.
struct ProbeReport {
  bool found = false;                // the report file exists
  std::vector<std::string> args;     // its argv
  std::vector<std::string> cmdargs;  // GetCommandLineW split by CommandLineToArgvW
  std::vector<std::string> env;
  std::vector<std::string> fds;  // open descriptors above 2
  std::vector<uint32_t> groups;
  long uid = -1;
  long gid = -1;
  long pid = -1;
  long pgid = -1;
  std::string cwd;
};

ProbeReport ReadProbeReport(const std::string& path);

// A process started by a test. When it goes it is ended if still running, waited for and
// both its handles are closed.
struct StartedProcess {
  StartedProcess() = default;
  ~StartedProcess();
  StartedProcess(const StartedProcess&) = delete;
  StartedProcess& operator=(const StartedProcess&) = delete;
  PROCESS_INFORMATION info = {};
};

// A machine root of its own with the probe installed as
// C:\Program Files\Halcyra Test\probe.exe (the platform library beside it, where the probe
// loads it from) and a report folder that every user may write to.
class ProbeRoot {
 public:
  ProbeRoot();
  // Copies the probe (and the library) into the root-relative folder under `name`.
  void InstallProbe(const std::string& folder, const std::string& name) const;
  // Lets other users reach the installed probe: the root folder itself is private.
  void OpenToAllUsers() const;
  // Starts `commandLine` with the start-up record the monitor uses; a null token starts it
  // with CreateProcessW. Returns the call's result; the last error tells why it failed.
  BOOL Start(HANDLE token, LPCWSTR application, const std::u16string& commandLine, DWORD flags,
             LPVOID environment, LPCWSTR directory, StartedProcess* started) const;

  TempMachineRoot root;
  const std::u16string probe = u"C:\\Program Files\\Halcyra Test\\probe.exe";
  std::string reportFolder;  // host path, mode 0777
  std::string reportPath;    // host path inside it
};

// WideEnvironmentBlock and AnsiEnvironmentBlock (ANSI is UTF-8 here) come from there.

// Runs `body` on a thread of its own that reverts to itself when it ends, so a failed check
// never leaves the test's thread impersonating.
void OnOwnThread(const std::function<void()>& body);

bool IsRoot();

// The state letter of a process ('Z' for a zombie), or 0 when no such process exists.
char ProcessState(DWORD pid);

}  // namespace hcy::test
