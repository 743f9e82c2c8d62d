#include "tests/process/probe_fixture.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace hcy::test {

namespace fs = std::filesystem;

ProbeReport ReadProbeReport(const std::string& path) {
  ProbeReport report;
  std::ifstream in(path);
  report.found = bool(in);
  std::string line;
  while (std::getline(in, line)) {
    size_t blank = line.find(' ');
    std::string key = line.substr(0, blank);
    std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "arg")
      report.args.push_back(value);
    else if (key == "cmdarg")
      report.cmdargs.push_back(value);
    else if (key == "env")
      report.env.push_back(value);
    else if (key == "fd")
      report.fds.push_back(value);
    else if (key == "group")
      report.groups.push_back(uint32_t(std::stoul(value)));
    else if (key == "uid")
      report.uid = std::stol(value);
    else if (key == "gid")
      report.gid = std::stol(value);
    else if (key == "pid")
      report.pid = std::stol(value);
    else if (key == "pgid")
      report.pgid = std::stol(value);
    else if (key == "cwd")
      report.cwd = value;
  }
  return report;
}

StartedProcess::~StartedProcess() {
  if (info.hProcess) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10'000);
    CloseHandle(info.hProcess);
  }
  if (info.hThread) CloseHandle(info.hThread);
}

ProbeRoot::ProbeRoot() {
  InstallProbe("drive_c/Program Files/Halcyra Test", "probe.exe");
  reportFolder = root.At("reports");
  fs::create_directories(reportFolder);
  chmod(reportFolder.c_str(), 0777);
  reportPath = reportFolder + "/report.txt";
}

void ProbeRoot::InstallProbe(const std::string& folder, const std::string& name) const {
  fs::path target = root.At(folder);
  fs::create_directories(target);
  fs::copy_file(HCY_PROCESS_PROBE_FILE, target / name, fs::copy_options::overwrite_existing);
  fs::path library = HCY_PLATFORM_LIBRARY_FILE;
  fs::copy_file(library, target / library.filename(), fs::copy_options::overwrite_existing);
}

void ProbeRoot::OpenToAllUsers() const { chmod(root.path().c_str(), 0755); }

BOOL ProbeRoot::Start(HANDLE token, LPCWSTR application, const std::u16string& commandLine, DWORD flags,
                      LPVOID environment, LPCWSTR directory, StartedProcess* started) const {
  std::u16string desktop = u"Winsta0\\Default";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.data();
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  std::u16string line = commandLine;  // the call may write to it
  if (!token) {
    return CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, flags, environment, directory,
                          &startup, &started->info);
  }
  return CreateProcessAsUserW(token, application, line.data(), nullptr, nullptr, FALSE, flags, environment,
                              directory, &startup, &started->info);
}

void OnOwnThread(const std::function<void()>& body) {
  std::thread thread([&body] {
    body();
    RevertToSelf();
  });
  thread.join();
}

bool IsRoot() { return geteuid() == 0; }

char ProcessState(DWORD pid) {
  // Read with plain stdio: a process reaped between the open and the read makes the read
  // fail with ESRCH, which counts as gone (a file stream would throw instead).
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* stat = fopen(path.c_str(), "r");
  if (!stat) return 0;
  char buffer[4096];
  size_t got = fread(buffer, 1, sizeof buffer, stat);
  fclose(stat);
  std::string text(buffer, got);
  size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

}  // namespace hcy::test
