// One job relayed through the monitor's MONITOR2 table into the discard UI.
//
// The job is a real spooler job on the printer "Halcyra", so the relay's GetJobW, SetJobW
// and OpenPrinterW calls reach the spooler as they do in production. Its data, however, is
// not read from a spool file: at the engine's first fixed point (before its own
// StartDocPort) the job's step hook, on the port's worker thread and impersonating this
// process's own user as the engine does, opens the port and drives it itself: StartDocPort,
// WritePort over one reused buffer of `bufferBytes` until `totalBytes` went out, EndDocPort,
// ClosePort. The figures thus measure the relay and the pipe, not the spooler's file
// reading. The hook then cancels the job, so the engine's own run of it relays nothing.
//
// The port calls run on `writerCpu`; the discard UI places itself on the CPU that
// kReaderCpuVariable names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/call_trace.h"
#include "bench/ui_trace.h"

namespace hcy::bench {

struct RelayJobPlan {
  DWORD bufferBytes = 65536;
  unsigned long long totalBytes = 0;
  DWORD pages = 1;
  int writerCpu = -1;  // the CPU of the port calls; -1: any
  // The printer of the job, on its own port (empty: the machine's printer and port).
  std::u16string printer;
  std::u16string port;
  // Runs on the port's thread once StartDocPort has returned, before the first WritePort;
  // returns false, with its reason in `error`, to stop the job there.
  std::function<bool(std::string* error)> afterStart;
  // Notes the platform calls StartDocPort makes into RelayJobTimes::startDocCalls.
  bool traceStartDoc = false;
  // The data goes out in chunks of this many bytes (0: one chunk), each timed on its own;
  // after each chunk `afterChunk` (when set) runs on the same thread, with the chunk's
  // index. It returns false, with its reason in `error`, to stop the job's data there.
  unsigned long long chunkBytes = 0;
  std::function<bool(unsigned chunk, std::string* error)> afterChunk;
};

struct RelayJobTimes {
  DWORD jobId = 0;
  long long startDocCalledNs = 0;  // CLOCK_MONOTONIC
  long long startDocReturnedNs = 0;
  long long firstWriteReturnedNs = 0;
  long long lastWriteReturnedNs = 0;
  long long endDocCalledNs = 0;
  long long endDocReturnedNs = 0;
  std::vector<long long> chunkNs;        // per chunk: its first WritePort call to its last return
  unsigned long long bytesAccepted = 0;  // what WritePort reported written
  std::vector<TracedCall> startDocCalls;  // with RelayJobPlan::traceStartDoc
};

// The bytes the discard UI reads for a job of the plan: its data and the end trailer the
// monitor sends after it for the document name "bench".
unsigned long long ExpectedStreamBytes(const RelayJobPlan& plan);

// A job between StartRelayJob and FinishRelayJob. It must stay where it is meanwhile: the
// job's hook refers to it.
struct RelayJobRun {
  const BenchMachine* machine = nullptr;
  const RelayJobPlan* plan = nullptr;
  RelayJobTimes* times = nullptr;
  DWORD jobId = 0;
  bool ran = false;   // the hook drove the port
  std::string error;  // what went wrong in the hook
};

// Submits the job; the spooler runs it on its port's thread. False with `error` when the
// spooler refused it (`run` then needs no FinishRelayJob).
bool StartRelayJob(const BenchMachine& machine, const RelayJobPlan& plan, RelayJobTimes* times, RelayJobRun* run,
                   std::string* error);
// Waits for a started job to end. False with `error` when a port call failed, a hook of
// the plan stopped it (its reason then stands in `error`) or the job did not end in time.
bool FinishRelayJob(RelayJobRun* run, std::string* error);
// Both of the above.
bool RunRelayJob(const BenchMachine& machine, const RelayJobPlan& plan, RelayJobTimes* times, std::string* error);

// Waits for the discard UI's trace of the job and checks that the job went through whole:
// WritePort took all of the plan's bytes and the UI read them and the end trailer. False
// with `error` otherwise.
bool CheckJobReachedUi(const BenchMachine& machine, const RelayJobPlan& plan, const RelayJobTimes& times,
                       UiTrace* trace, std::string* error);

}  // namespace hcy::bench
