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

namespace bench {

struct RelayJobPlan {
  DWORD bufferBytes = 65536;
  unsigned long long totalBytes = 0;
  DWORD pages = 1;
  int writerCpu = -1;  // the CPU of the port calls; -1: any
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
};

// The bytes the discard UI reads for a job of the plan: its data and the end trailer the
// monitor sends after it for the document name "bench".
unsigned long long ExpectedStreamBytes(const RelayJobPlan& plan);

// Runs the job to its end. False with `error` when a port call failed, `afterChunk`
// stopped it (its reason then stands in `error`) or the job did not end in time.
bool RunRelayJob(const BenchMachine& machine, const RelayJobPlan& plan, RelayJobTimes* times, std::string* error);

}  // namespace bench
