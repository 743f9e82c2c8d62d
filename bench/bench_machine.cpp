#include "bench/bench_machine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/platform_test.h"
#include "spooler/spooler.h"

extern char** environ;

namespace hcy::bench {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kMonitorName[] = u"Halcyra Monitor";
constexpr char kInstallFolder[] = "drive_c/Program Files/Corvantis/Halcyra";
constexpr auto kUiExitWait = std::chrono::seconds(10);

fs::path ProgramFolder() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path();
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `halcyra --root ROOT setup`, its output kept in setup.log beside the root.
bool RunSetup(const std::string& root, std::string* error) {
  std::string halcyra = (ProgramFolder() / "halcyra").string();
  std::string log = root + ".setup.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = {halcyra, "--root", root, "setup"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, halcyra.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    fs::remove(log);
    *error = "cannot run " + halcyra + ": " + strerror(spawned);
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string output = ReadText(log);
  fs::remove(log);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "halcyra setup failed:\n" + output;
    return false;
  }
  return true;
}

bool InstallDiscardUi(const std::string& root, std::string* error) {
  fs::path source = ProgramFolder() / "bench_discard_ui";
  fs::path target = fs::path(root) / kInstallFolder / "zolMonitorUI.exe";
  std::error_code failure;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, failure);
  if (failure) {
    *error = "cannot install " + source.string() + " as " + target.string() + ": " + failure.message();
    return false;
  }
  return true;
}

bool FindMonitor(BenchMachine* machine) {
  for (DWORD i = 0; i < SpoolerMonitorCount(); ++i) {
    LPCWSTR name = nullptr;
    const MONITOR2* table = nullptr;
    HANDLE handle = nullptr;
    if (SpoolerGetMonitor(i, &name, &table, &handle) && name != nullptr && table != nullptr &&
        std::u16string(name) == kMonitorName) {
      machine->table = table;
      machine->monitor = handle;
      return true;
    }
  }
  return false;
}

// Processes whose program lies inside the root: the UI programs the monitor started.
std::vector<pid_t> ProcessesRunningFrom(const std::string& folder) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", error);
    if (!error && exe.string().rfind(folder + "/", 0) == 0) found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

}  // namespace

bool SetUpBenchMachine(BenchMachine* machine, std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halcyra-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a temporary machine root";
    return false;
  }
  machine->root = pattern;
  machine->traceFolder = machine->root + "/bench-trace";
  if (!RunSetup(machine->root, error) || !InstallDiscardUi(machine->root, error)) return false;
  fs::create_directories(machine->traceFolder);
  // The UI programs inherit this process's environment: they find the root and the trace
  // folder through it.
  setenv("HALCYRA_ROOT", machine->root.c_str(), 1);
  setenv("HALCYRA_BENCH_TRACE", machine->traceFolder.c_str(), 1);
  if (!PlatformSetMachineRoot(machine->root.c_str())) {
    *error = "cannot use the machine root " + machine->root;
    return false;
  }
  if (!SpoolerStart()) {
    *error = "the spooler did not start (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  machine->spoolerRunning = true;
  if (!FindMonitor(machine)) {
    *error = "the spooler did not load \"Halcyra Monitor\"";
    return false;
  }
  return true;
}

void TearDownBenchMachine(BenchMachine* machine, bool keepRoot) {
  if (machine->spoolerRunning) SpoolerStop();
  machine->spoolerRunning = false;
  if (machine->root.empty()) return;
  // A discard UI ends by itself at the end of its stream; one that is still waiting for
  // its monitor after the wait is ended here.
  auto deadline = std::chrono::steady_clock::now() + kUiExitWait;
  for (;;) {
    std::vector<pid_t> running = ProcessesRunningFrom(machine->root);
    if (running.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (pid_t pid : running) kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!keepRoot) {
    std::error_code ignored;
    fs::remove_all(machine->root, ignored);
  }
}

}  // namespace hcy::bench
