// The benchmark's UI program, installed as zolMonitorUI.exe in the benchmark's machine
// root. It keeps the UI program's contract as the reference program does (both mutexes
// created owned, the job pipe created as its first instance, Ready released once the pipe
// listens, Cancel held so the job goes on) and then reads the stream to its end and drops
// it: nothing is parsed or filed, so the benchmark measures the relay and not the filing.
//
// With HALCYRA_BENCH_READER_CPU set to a CPU number, it runs on that CPU only. With
// HALCYRA_BENCH_TRACE naming a folder, it writes ui-<job id>.trace there once the
// stream has ended: one "<step> <CLOCK_MONOTONIC nanoseconds>" line per step and a line
// "bytes <count>" with every byte it read. The file is written after the last read, so
// tracing costs the measured transfer nothing.
//
// Exit status: 0 the stream was read to its end, 1 a step failed, 2 bad arguments.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/cpu_pinning.h"
#include "platform/platform.h"
#include "ui/rendezvous.h"
#include "ui/ui_arguments.h"

namespace {

// The reference UI program's read size, so both programs drain the pipe alike.
constexpr DWORD kReadBytes = 64 * 1024;
// A monitor that never opens the pipe lets the program go after this long.
constexpr unsigned kConnectTimeoutSeconds = 30;

struct Trace {
  std::vector<std::pair<const char*, long long>> steps;
  unsigned long long bytes = 0;

  void Mark(const char* step) { steps.emplace_back(step, hcy::bench::MonotonicNs()); }
};

void WriteTrace(const Trace& trace, DWORD jobId) {
  const char* folder = getenv("HALCYRA_BENCH_TRACE");
  if (folder == nullptr || *folder == '\0') return;
  std::string path = std::string(folder) + "/ui-" + std::to_string(jobId) + ".trace";
  std::string partial = path + ".part";
  FILE* out = fopen(partial.c_str(), "w");
  if (out == nullptr) return;
  for (const auto& [step, ns] : trace.steps) fprintf(out, "%s %lld\n", step, ns);
  fprintf(out, "bytes %llu\n", trace.bytes);
  // Renamed into place whole: the benchmark never reads half a trace.
  if (fclose(out) == 0) rename(partial.c_str(), path.c_str());
}

// Reads until the monitor closes its end. TRUE at the end of the stream.
BOOL Drain(HANDLE pipe, Trace* trace) {
  std::vector<BYTE> buffer(kReadBytes);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer.data(), kReadBytes, &got, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
    if (trace->bytes == 0 && got > 0) trace->Mark("first-read");
    trace->bytes += got;
  }
}

int Serve(const hcy::ui::UiArguments& arguments, Trace* trace) {
  hcy::ui::JobMutexes mutexes;
  DWORD error = 0;
  std::u16string failedName;
  if (hcy::ui::CreateJobMutexes(arguments.readyName, arguments.cancelName, &mutexes, &error, &failedName) !=
      hcy::ui::MutexVerdict::Created) {
    fprintf(stderr, "discard_ui: cannot create the job's mutexes (error %lu)\n", static_cast<unsigned long>(error));
    return 1;
  }
  trace->Mark("mutexes");
  HANDLE pipe = hcy::ui::CreateJobPipe(arguments.pipeName, &error);
  if (pipe == INVALID_HANDLE_VALUE) {
    // Cancel before Ready: the monitor cancels the job instead of waiting for a pipe.
    hcy::ui::RequestCancel(&mutexes);
    hcy::ui::CloseJobMutexes(&mutexes);
    fprintf(stderr, "discard_ui: cannot create the job pipe (error %lu)\n", static_cast<unsigned long>(error));
    return 1;
  }
  trace->Mark("pipe");
  if (!hcy::ui::SignalReady(&mutexes)) {
    hcy::ui::RequestCancel(&mutexes);
    hcy::ui::CloseJobMutexes(&mutexes);
    CloseHandle(pipe);
    return 1;
  }
  trace->Mark("ready");
  int status = 1;
  // Waits for the monitor's open without a helper thread, so "connected" is the instant
  // the connect ended; a monitor that never comes ends the program by SIGALRM.
  alarm(kConnectTimeoutSeconds);
  BOOL connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  alarm(0);
  if (connected) {
    trace->Mark("connected");
    if (Drain(pipe, trace)) status = 0;
    trace->Mark("end");
  }
  CloseHandle(pipe);
  hcy::ui::CloseJobMutexes(&mutexes);
  return status;
}

}  // namespace

int main() {
  Trace trace;
  trace.Mark("main");
  if (const char* cpu = getenv(hcy::bench::kReaderCpuVariable)) hcy::bench::PinThisThread(atoi(cpu));
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  hcy::ui::UiArguments arguments;
  std::string problem;
  hcy::ui::ArgumentsVerdict verdict = hcy::ui::ParseUiArguments(argc, argv, &arguments, &problem);
  LocalFree(argv);
  if (verdict != hcy::ui::ArgumentsVerdict::Valid) {
    fprintf(stderr, "discard_ui: %s\n", problem.c_str());
    return 2;
  }
  int status = Serve(arguments, &trace);
  WriteTrace(trace, arguments.jobId);
  return status;
}
