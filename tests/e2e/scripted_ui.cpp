// scripted_ui: a stand-in for the UI program that misbehaves on purpose, installed as
// zolMonitorUI.exe by the end-to-end tests. The monitor starts it with exactly the five
// arguments of the real program, so what it does is read from the file "behaviour" beside
// it, lines of key=value:
//
//   behaviour=normal                 mutexes owned, pipe, release Ready, read to the end
//   behaviour=cancel                 the same, but release Cancel before Ready
//   behaviour=no-mutexes             exit at once
//   behaviour=crash-holding-ready    mutexes owned, no pipe; exit holding both
//   behaviour=crash-holding-cancel   serve the pipe, exit holding Cancel once connected
//   behaviour=no-pipe                mutexes owned, release Ready, no pipe; hold
//   behaviour=plant-as               a child running as uid `plant-uid` serves the job
//                                    as in normal, recording what it receives
//   behaviour=kill-at                like normal, but exit holding everything right after
//                                    step `kill-at`: mutexes, pipe, ready, connected, data
//   delay-ms=N        wait N ms before releasing Ready
//   record=DIR        write every received byte to DIR/job-<id>.bin (complete once renamed
//                     from job-<id>.bin.part, after the stream ended)
//   pids=DIR          write DIR/<pid> while running, and append the job id to DIR/starts
//   hold-ms=N         how long "hold" lasts (default 20000)
//   crash-after-ms=N  wait before crash-holding-ready exits (default 800)
//
// Every run ends after 30 seconds at the latest (SIGALRM).
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "ui/rendezvous.h"
#include "ui/ui_arguments.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCrashStatus = 70;
constexpr unsigned kLifetimeSeconds = 30;
constexpr DWORD kConnectTimeoutMs = 25000;

using Script = std::map<std::string, std::string>;

Script LoadScript() {
  Script script;
  std::ifstream in(fs::read_symlink("/proc/self/exe").parent_path() / "behaviour");
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos) script[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return script;
}

DWORD Number(const Script& script, const std::string& key, DWORD fallback) {
  auto found = script.find(key);
  return found == script.end() ? fallback : static_cast<DWORD>(std::stoul(found->second));
}

std::string Text(const Script& script, const std::string& key) {
  auto found = script.find(key);
  return found == script.end() ? "" : found->second;
}

[[noreturn]] void Crash() { _exit(kCrashStatus); }

// Notes this process in the script's pids folder; returns the file to remove at the end.
std::string RegisterPid(const Script& script) {
  std::string pids = Text(script, "pids");
  if (pids.empty()) return "";
  std::string file = pids + "/" + std::to_string(getpid());
  std::ofstream(file) << getpid() << "\n";
  return file;
}

// Appends the job id to the pids folder's "starts" list: which jobs a UI was started for.
void NoteStart(const Script& script, DWORD jobId) {
  std::string pids = Text(script, "pids");
  if (!pids.empty()) std::ofstream(pids + "/starts", std::ios::app) << jobId << "\n";
}

void Unregister(const std::string& pidFile) {
  if (!pidFile.empty()) unlink(pidFile.c_str());
}

void Hold(const Script& script) { Sleep(Number(script, "hold-ms", 20000)); }

// Serves the job as the reference program does, with the script's twists.
int Serve(const hcy::ui::UiArguments& args, const Script& script) {
  const std::string behaviour = Text(script, "behaviour");
  const std::string killAt = behaviour == "kill-at" ? Text(script, "kill-at") : "";
  hcy::ui::JobMutexes mutexes;
  DWORD error = 0;
  std::u16string failed;
  if (hcy::ui::CreateJobMutexes(args.readyName, args.cancelName, &mutexes, &error, &failed) !=
      hcy::ui::MutexVerdict::Created) {
    return 3;
  }
  if (killAt == "mutexes") Crash();
  HANDLE pipe = hcy::ui::CreateJobPipe(args.pipeName, &error);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  if (killAt == "pipe") Crash();
  Sleep(Number(script, "delay-ms", 0));
  if (behaviour == "cancel") {
    hcy::ui::RequestCancel(&mutexes);  // Cancel first, then Ready
  } else {
    hcy::ui::SignalReady(&mutexes);
  }
  if (killAt == "ready") Crash();
  if (hcy::ui::AwaitClient(pipe, args.pipeName, kConnectTimeoutMs, &error) != hcy::ui::ConnectVerdict::Connected) {
    return 1;
  }
  if (killAt == "connected" || behaviour == "crash-holding-cancel") Crash();

  std::string record = Text(script, "record");
  std::string recordPath = record.empty() ? "" : record + "/job-" + std::to_string(args.jobId) + ".bin";
  FILE* out = record.empty() ? nullptr : fopen((recordPath + ".part").c_str(), "wb");
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) break;
    if (out != nullptr) fwrite(buffer.data(), 1, got, out);
    if (got > 0 && killAt == "data") Crash();
  }
  if (out != nullptr) {
    fclose(out);
    rename((recordPath + ".part").c_str(), recordPath.c_str());
  }
  CloseHandle(pipe);
  hcy::ui::CloseJobMutexes(&mutexes);
  return 0;
}

// Serves the job from a child process running as another account: the job's names then
// belong to a program that is not the printing user's.
int ServeAsOtherUser(const hcy::ui::UiArguments& args, const Script& script) {
  uid_t uid = static_cast<uid_t>(Number(script, "plant-uid", 1234));
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    alarm(kLifetimeSeconds);
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(4);
    std::string pidFile = RegisterPid(script);
    int status = Serve(args, script);
    Unregister(pidFile);
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Run(const hcy::ui::UiArguments& args, const Script& script) {
  const std::string behaviour = Text(script, "behaviour");
  if (behaviour == "no-mutexes") return 0;
  if (behaviour == "crash-holding-ready" || behaviour == "no-pipe") {
    hcy::ui::JobMutexes mutexes;
    DWORD error = 0;
    std::u16string failed;
    if (hcy::ui::CreateJobMutexes(args.readyName, args.cancelName, &mutexes, &error, &failed) !=
        hcy::ui::MutexVerdict::Created) {
      return 3;
    }
    if (behaviour == "crash-holding-ready") {
      // Long enough for the monitor, polling every 250 ms, to have opened both mutexes.
      Sleep(Number(script, "crash-after-ms", 800));
      Crash();
    }
    hcy::ui::SignalReady(&mutexes);
    Hold(script);
    hcy::ui::CloseJobMutexes(&mutexes);
    return 0;
  }
  if (behaviour == "plant-as") return ServeAsOtherUser(args, script);
  return Serve(args, script);
}

}  // namespace

int main() {
  alarm(kLifetimeSeconds);
  Script script = LoadScript();
  std::string pidFile = RegisterPid(script);

  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  hcy::ui::UiArguments args;
  std::string problem;
  int status = 2;
  if (argv != nullptr && hcy::ui::ParseUiArguments(argc, argv, &args, &problem) == hcy::ui::ArgumentsVerdict::Valid) {
    NoteStart(script, args.jobId);
    status = Run(args, script);
  } else {
    fprintf(stderr, "scripted_ui: %s\n", problem.c_str());
  }
  Unregister(pidFile);
  return status;
}
