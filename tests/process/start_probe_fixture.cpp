#include "tests/process/start_probe_fixture.h"

#include <stdio.h>

#if !defined(_WIN32)
#include <filesystem>

#include "tests/support/temp_machine_root.h"
#endif

namespace hcy::test {

StartedProbe::~StartedProbe() {
  if (info.hProcess) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10'000);
    CloseHandle(info.hProcess);
  }
  if (info.hThread) CloseHandle(info.hThread);
}

StartProbe::StartProbe() {
#if defined(_WIN32)
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), DWORD(self.size())));
  program_ = self.substr(0, self.find_last_of(L'\\') + 1) + L"start_probe.exe";
  reportPath_ = Narrow(folder_.At(L"report.txt"));
#else
  // The folder's machine root is the process's now; the probe goes onto its C: drive, with
  // the platform library beside it, where the probe loads it from.
  namespace fs = std::filesystem;
  fs::path root = folder_.machineRoot().path();
  fs::path target = root / "drive_c/Program Files/Halcyra Test";
  fs::create_directories(target);
  fs::copy_file(HCY_START_PROBE_FILE, target / "start_probe.exe", fs::copy_options::overwrite_existing);
  fs::path library = HCY_PLATFORM_LIBRARY_FILE;
  fs::copy_file(library, target / library.filename(), fs::copy_options::overwrite_existing);
  program_ = u"C:\\Program Files\\Halcyra Test\\start_probe.exe";
  reportPath_ = (root / "report.txt").string();
#endif
}

StartProbe::~StartProbe() = default;

BOOL StartProbe::Start(const WCHAR* application, const WideString& commandLine, DWORD flags, LPVOID environment,
                       StartedProbe* started, const WCHAR* directory) const {
  WideString desktop = HCY_TEXT("Winsta0\\Default");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop.data();
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  WideString line = commandLine;
  return CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, flags, environment, directory, &startup,
                        &started->info);
}

StartReport StartProbe::Read() const {
  StartReport report;
#if defined(_WIN32)
  FILE* file = _wfopen(Wide(reportPath_).c_str(), L"rb");
#else
  FILE* file = fopen(reportPath_.c_str(), "rb");
#endif
  if (!file) return report;
  report.found = true;
  std::string text;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  fclose(file);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t blank = line.find(' ');
    std::string key = line.substr(0, blank);
    std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "cmdarg") report.cmdargs.push_back(value);
    if (key == "env") report.env.push_back(value);
  }
  return report;
}

WideString WideEnvironmentBlock(const std::vector<std::string>& entries) {
  WideString block;
  for (const std::string& entry : entries) block += Wide(entry) + WCHAR(0);
  return block + WCHAR(0);
}

std::string AnsiEnvironmentBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const std::string& entry : entries) block += entry + '\0';
  return block + '\0';
}

}  // namespace hcy::test
