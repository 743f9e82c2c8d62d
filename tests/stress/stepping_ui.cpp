// stepping_ui: the reference UI program with stopping points, installed as zolMonitorUI.exe
// by the stress suite so that a test can kill it with SIGKILL at a step it chose.
//
// It reads the job's plan from <machine root>/scratch/stress/plan/<job id> (one word; no
// file: "serve"), notes its pid and the job's three names in marks/<job id>.pid, and then
//   serve            runs the reference program itself (the test may kill it at any later
//                    point of the job; it files the job as the reference program does);
//   before-mutexes   stops before creating anything;
//   holding-ready    creates both mutexes owned, then stops holding Ready, before it has
//                    made the pipe;
//   holding-ready-piped  the same after making the pipe. Killed then, it leaves a race:
//                    the kernel hands its mutexes on as abandoned before it closes its
//                    files, so the monitor may still reach the dying pipe.
// A stop is announced by marks/<job id>.stopped: the step, then "<device>:<inode>" of the
// files behind the job's mutexes (the holding steps only), one per line. A stopped program
// waits for its SIGKILL; it ends by itself after 30 seconds at the latest (SIGALRM).
// The pid and plan are written through HALCYRA_ROOT, which the spooler passes on.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "ui/rendezvous.h"
#include "ui/ui_arguments.h"
#include "ui/ui_program.h"

namespace {

namespace fs = std::filesystem;
using hcy::Narrow;

constexpr unsigned kLifetimeSeconds = 30;

std::string StressFolder() {
  const char* root = getenv("HALCYRA_ROOT");
  return root == nullptr ? "" : std::string(root) + "/scratch/stress";
}

// Written under a temporary name and renamed, so the test never reads half a mark.
void WriteMark(const std::string& path, const std::string& text) {
  std::string temporary = path + ".tmp";
  std::ofstream(temporary, std::ios::trunc) << text;
  rename(temporary.c_str(), path.c_str());
}

std::string ReadPlan(const std::string& folder, DWORD jobId) {
  std::ifstream in(folder + "/plan/" + std::to_string(jobId));
  std::string plan;
  return (in >> plan) ? plan : "serve";
}

// "<device>:<inode>" of each file this process holds open that stands for a named mutex.
std::vector<std::string> MutexFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    std::string target = fs::read_symlink(entry.path(), linkError).string();
    struct stat info;
    if (linkError || target.find("/objects/Global/") == std::string::npos || stat(entry.path().c_str(), &info) != 0) {
      continue;
    }
    files.push_back(std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
  }
  return files;
}

[[noreturn]] void StopUntilKilled(const std::string& markPath, const std::string& mark) {
  WriteMark(markPath, mark);
  for (;;) pause();
}

}  // namespace

int main() {
  alarm(kLifetimeSeconds);
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return hcy::ui::kExitBadArguments;
  hcy::ui::UiArguments args;
  std::string problem;
  const std::string folder = StressFolder();
  if (folder.empty() || hcy::ui::ParseUiArguments(argc, argv, &args, &problem) != hcy::ui::ArgumentsVerdict::Valid) {
    fprintf(stderr, "stepping_ui: %s\n", folder.empty() ? "HALCYRA_ROOT is not set" : problem.c_str());
    return hcy::ui::kExitBadArguments;
  }
  const std::string marks = folder + "/marks/" + std::to_string(args.jobId);
  WriteMark(marks + ".pid", std::to_string(getpid()) + "\n" + Narrow(args.pipeName) + "\n" + Narrow(args.readyName) +
                                "\n" + Narrow(args.cancelName) + "\n");
  const std::string plan = ReadPlan(folder, args.jobId);
  if (plan == "before-mutexes") StopUntilKilled(marks + ".stopped", plan + "\n");
  if (plan == "holding-ready" || plan == "holding-ready-piped") {
    hcy::ui::JobMutexes mutexes;
    DWORD error = 0;
    hcy::ui::WideText failed;
    if (hcy::ui::CreateJobMutexes(args.readyName, args.cancelName, &mutexes, &error, &failed) !=
        hcy::ui::MutexVerdict::Created) {
      return hcy::ui::kExitFailed;
    }
    if (plan == "holding-ready-piped" && hcy::ui::CreateJobPipe(args.pipeName, &error) == INVALID_HANDLE_VALUE) {
      return hcy::ui::kExitFailed;
    }
    std::string mark = plan + "\n";
    for (const std::string& file : MutexFiles()) mark += file + "\n";
    StopUntilKilled(marks + ".stopped", mark);
  }
  alarm(0);  // serving, it keeps the reference program's own time limits
  int status = hcy::ui::RunUiProgram(argc, argv);
  LocalFree(argv);
  return status;
}
