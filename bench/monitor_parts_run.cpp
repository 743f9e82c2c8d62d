// The figures of bench_monitor_parts, seen from halcyra_bench: each runs the helper program
// from this executable's folder for its figure and folds the report it prints into this
// run's report.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/figures.h"

extern char** environ;

namespace hcy::bench {
namespace {

bool RunPart(const char* part, const BenchOptions& options, Report* report, std::string* error) {
  std::error_code failure;
  std::string program =
      (std::filesystem::read_symlink("/proc/self/exe", failure).parent_path() / "bench_monitor_parts").string();
  std::vector<std::string> args = {program, part};
  if (options.quick) args.push_back("--quick");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    *error = "cannot run " + program + ": " + strerror(spawned);
    return false;
  }
  std::string serialized;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got > 0) {
      serialized.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = std::string("bench_monitor_parts ") + part + " failed (its message is above)";
    return false;
  }
  if (!report->Merge(serialized)) {
    *error = std::string("cannot read the report of bench_monitor_parts ") + part;
    return false;
  }
  return true;
}

}  // namespace

bool RunEnumPortsPart(const BenchMachine&, const BenchOptions& options, Report* report, std::string* error) {
  return RunPart("enum-ports", options, report, error);
}

bool RunLogLinePart(const BenchMachine&, const BenchOptions& options, Report* report, std::string* error) {
  return RunPart("log-line", options, report, error);
}

bool RunRetentionSweepPart(const BenchMachine&, const BenchOptions& options, Report* report, std::string* error) {
  return RunPart("retention-sweep", options, report, error);
}

}  // namespace hcy::bench
