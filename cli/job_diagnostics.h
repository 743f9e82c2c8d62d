// What the spooler host that ran a job can tell of its run beyond the client API: the
// bytes the monitor accepted and why the port could not take the job. Only this program's
// own spooler host knows it; a build against another spooler has none of it.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace hcy::cli {

struct JobRunDiagnostics {
  ULONGLONG bytesRelayed = 0;  // what WritePort reported written, in all
  DWORD engineError = 0;       // why the job could not be driven through its port, or 0
  bool openPortFailed = false;
  DWORD openPortError = 0;
  bool startDocFailed = false;
  DWORD startDocError = 0;
};

// The run of job `jobId`, which this process's spooler host ran; nullopt when the host
// does not know the job or no such host is built in.
std::optional<JobRunDiagnostics> HostJobDiagnostics(DWORD jobId);

}  // namespace hcy::cli
