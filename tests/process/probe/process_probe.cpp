// The program the process tests start. It writes what it was started with to the file that
// HCY_PROBE_REPORT names (one "key value" line each: its arguments, its command line split
// back into arguments, identity, process group, directory, environment and open
// descriptors), then sleeps HCY_PROBE_SLEEP_MS and exits with HCY_PROBE_EXIT. It ends by
// itself after a minute, so a probe that a failed test left behind never lingers.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_cxx.h"

extern char** environ;

namespace {

long EnvNumber(const char* name) {
  const char* value = getenv(name);
  return value ? strtol(value, nullptr, 10) : 0;
}

// Everything is gathered before the report file is opened, so its descriptor is not listed.
void WriteReport(const char* path, int argc, char** argv) {
  std::ostringstream out;
  for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
  int count = 0;
  LPWSTR* rebuilt = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; rebuilt && i < count; ++i) out << "cmdarg " << hcy::Narrow(rebuilt[i]) << "\n";
  LocalFree(rebuilt);
  out << "uid " << getuid() << "\n"
      << "gid " << getgid() << "\n";
  std::vector<gid_t> groups(size_t(getgroups(0, nullptr)));
  groups.resize(size_t(getgroups(int(groups.size()), groups.data())));
  for (gid_t group : groups) out << "group " << group << "\n";
  out << "pid " << getpid() << "\n"
      << "pgid " << getpgrp() << "\n";
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd)) out << "cwd " << cwd << "\n";
  for (char** entry = environ; *entry; ++entry) out << "env " << *entry << "\n";
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(fds)) {
      int fd = atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(fds)) out << "fd " << fd << "\n";
    }
    closedir(fds);
  }
  std::ofstream(path, std::ios::trunc) << out.str();
}

}  // namespace

int main(int argc, char** argv) {
  alarm(60);
  if (const char* report = getenv("HCY_PROBE_REPORT")) WriteReport(report, argc, argv);
  long sleepMs = EnvNumber("HCY_PROBE_SLEEP_MS");
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  return int(EnvNumber("HCY_PROBE_EXIT"));
}
