#include "bench/relay_job.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/cpu_pinning.h"
#include "spooler/spooler.h"

namespace hcy::bench {
namespace {

constexpr char16_t kDocument[] = u"bench";
// A job that takes longer than a minute plus a second per 16 MiB is reported as stuck.
constexpr DWORD kJobWaitBaseMs = 60'000;
constexpr unsigned long long kJobWaitBytesPerSecond = 16ull << 20;
// End marker, page field ("%d\t"), "yat" + document in UTF-16, delimiter.
constexpr unsigned long long kEndMarkerBytes = 23;
constexpr unsigned long long kDelimiterBytes = 2;

// How long the discard UI may take to leave its trace once the job has ended.
constexpr unsigned kTraceWaitMs = 30'000;

std::string Failure(const char* call) {
  return std::string(call) + " failed (error " + std::to_string(GetLastError()) + ")";
}

// Offers all of `length` bytes, as the engine does: a call that takes part of them is
// offered the rest.
bool WriteAll(const MONITOR2* table, HANDLE port, BYTE* bytes, DWORD length, RelayJobTimes* times, std::string* error) {
  for (DWORD offset = 0; offset < length;) {
    DWORD written = 0;
    if (!table->pfnWritePort(port, bytes + offset, length - offset, &written)) {
      *error = Failure("WritePort");
      return false;
    }
    if (written == 0) {
      *error = "WritePort took no bytes";
      return false;
    }
    if (times->firstWriteReturnedNs == 0) times->firstWriteReturnedNs = MonotonicNs();
    offset += written;
    times->bytesAccepted += written;
  }
  return true;
}

// The port calls of one job, on the port's worker thread.
void DrivePort(RelayJobRun* run, DWORD jobId) {
  const MONITOR2* table = run->machine->table;
  const RelayJobPlan& plan = *run->plan;
  RelayJobTimes* times = run->times;
  std::u16string portName = plan.port.empty() ? run->machine->port : plan.port;
  std::u16string printer = plan.printer.empty() ? run->machine->printer : plan.printer;
  std::u16string document = kDocument;
  std::u16string datatype = u"RAW";
  ThreadPin pin(plan.writerCpu);
  HANDLE port = nullptr;
  if (!table->pfnOpenPort(run->machine->monitor, portName.data(), &port)) {
    run->error = Failure("OpenPort");
    return;
  }
  // A pattern rather than zeros, written from the same buffer every time.
  std::vector<BYTE> buffer(plan.bufferBytes);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<BYTE>(i * 131 + 7);

  DOC_INFO_1W doc = {document.data(), nullptr, datatype.data()};
  times->jobId = jobId;
  if (plan.traceStartDoc) CallTraceStart(&times->startDocCalls);
  times->startDocCalledNs = MonotonicNs();
  BOOL started = table->pfnStartDocPort(port, printer.data(), jobId, 1, reinterpret_cast<LPBYTE>(&doc));
  times->startDocReturnedNs = MonotonicNs();
  CallTraceStop();
  if (!started) {
    run->error = Failure("StartDocPort");
    table->pfnClosePort(port);
    return;
  }
  unsigned long long chunkBytes = plan.chunkBytes != 0 ? plan.chunkBytes : plan.totalBytes;
  bool going = !plan.afterStart || plan.afterStart(&run->error);
  for (unsigned long long sent = 0; going && sent < plan.totalBytes;) {
    unsigned long long chunkEnd = std::min(plan.totalBytes, sent + chunkBytes);
    long long chunkStart = MonotonicNs();
    while (going && sent < chunkEnd) {
      DWORD length = static_cast<DWORD>(std::min<unsigned long long>(plan.bufferBytes, chunkEnd - sent));
      going = WriteAll(table, port, buffer.data(), length, times, &run->error);
      sent += length;
    }
    times->lastWriteReturnedNs = MonotonicNs();
    times->chunkNs.push_back(times->lastWriteReturnedNs - chunkStart);
    if (going && plan.afterChunk) {
      going = plan.afterChunk(static_cast<unsigned>(times->chunkNs.size() - 1), &run->error);
    }
  }
  times->endDocCalledNs = MonotonicNs();
  if (!table->pfnEndDocPort(port) && run->error.empty()) run->error = Failure("EndDocPort");
  times->endDocReturnedNs = MonotonicNs();
  table->pfnClosePort(port);
}

// Marks the job deleting, so the engine's own StartDocPort finds an ending job and relays
// nothing.
void CancelJob(const BenchMachine& machine, const RelayJobPlan& plan, DWORD jobId) {
  std::u16string printer = plan.printer.empty() ? machine.printer : plan.printer;
  HANDLE handle = nullptr;
  if (!OpenPrinterW(printer.data(), &handle, nullptr)) return;
  SetJobW(handle, jobId, 0, nullptr, JOB_CONTROL_CANCEL);
  ClosePrinter(handle);
}

void OnJobStep(void* context, DWORD jobId, SpoolerJobStep step, DWORD) {
  if (step != SPOOLER_STEP_BEFORE_START_DOC) return;
  auto* run = static_cast<RelayJobRun*>(context);
  run->ran = true;
  DrivePort(run, jobId);
  CancelJob(*run->machine, *run->plan, jobId);
}

unsigned long long DecimalDigits(DWORD value) {
  unsigned long long digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace

unsigned long long ExpectedStreamBytes(const RelayJobPlan& plan) {
  unsigned long long documentChars = sizeof kDocument / sizeof kDocument[0] - 1;
  return plan.totalBytes + kEndMarkerBytes + DecimalDigits(plan.pages) + 1 + 2 * (3 + documentChars) + kDelimiterBytes;
}

bool StartRelayJob(const BenchMachine& machine, const RelayJobPlan& plan, RelayJobTimes* times, RelayJobRun* run,
                   std::string* error) {
  *times = RelayJobTimes();
  *run = RelayJobRun();
  run->machine = &machine;
  run->plan = &plan;
  run->times = times;
  std::u16string printer = plan.printer.empty() ? machine.printer : plan.printer;
  SpoolerJobRequest request{};
  request.printer = printer.c_str();
  request.document = kDocument;
  request.data = nullptr;
  request.dataBytes = 0;
  request.totalPages = plan.pages;
  request.stepHook = OnJobStep;
  request.stepContext = run;
  if (!SpoolerTestSubmitJob(&request, &run->jobId)) {
    *error = Failure("SpoolerTestSubmitJob");
    return false;
  }
  return true;
}

bool FinishRelayJob(RelayJobRun* run, std::string* error) {
  DWORD jobId = run->jobId;
  const RelayJobPlan& plan = *run->plan;
  SpoolerJobResult result{};
  DWORD waitMs = kJobWaitBaseMs + static_cast<DWORD>(plan.totalBytes / kJobWaitBytesPerSecond * 1000);
  if (!SpoolerWaitJob(jobId, waitMs, &result)) {
    fprintf(stderr, "halcyra_bench: job %lu has taken longer than %lu s; still waiting for it\n",
            static_cast<unsigned long>(jobId), static_cast<unsigned long>(waitMs / 1000));
    // The hook still refers to `run`: the job must end before it goes.
    SpoolerWaitJob(jobId, INFINITE, &result);
    *error = "job " + std::to_string(jobId) + " took longer than " + std::to_string(waitMs / 1000) + " s";
    return false;
  }
  if (!run->ran) {
    *error = "the spooler did not run job " + std::to_string(jobId) + " (engine error " +
             std::to_string(result.engineError) + ")";
    return false;
  }
  if (!run->error.empty()) {
    *error = "job " + std::to_string(jobId) + ": " + run->error;
    return false;
  }
  return true;
}

bool RunRelayJob(const BenchMachine& machine, const RelayJobPlan& plan, RelayJobTimes* times, std::string* error) {
  RelayJobRun run;
  return StartRelayJob(machine, plan, times, &run, error) && FinishRelayJob(&run, error);
}

bool CheckJobReachedUi(const BenchMachine& machine, const RelayJobPlan& plan, const RelayJobTimes& times,
                       UiTrace* trace, std::string* error) {
  if (!WaitForUiTrace(machine.traceFolder, times.jobId, kTraceWaitMs, trace)) {
    *error = "the discard UI left no trace for job " + std::to_string(times.jobId);
    return false;
  }
  if (times.bytesAccepted != plan.totalBytes || trace->bytes != ExpectedStreamBytes(plan)) {
    *error = "job " + std::to_string(times.jobId) + ": WritePort took " + std::to_string(times.bytesAccepted) +
             " bytes and the UI read " + std::to_string(trace->bytes) + ", expected " +
             std::to_string(plan.totalBytes) + " and " + std::to_string(ExpectedStreamBytes(plan));
    return false;
  }
  return true;
}

}  // namespace hcy::bench
