#include "cli/job_diagnostics.h"

#ifndef _WIN32
#include "spooler/spooler.h"
#endif

namespace hcy::cli {

std::optional<JobRunDiagnostics> HostJobDiagnostics(DWORD jobId) {
#ifdef _WIN32
  (void)jobId;
  return std::nullopt;
#else
  SpoolerJobResult result = {};
  if (!SpoolerGetJobResult(jobId, &result)) return std::nullopt;
  JobRunDiagnostics diagnostics;
  diagnostics.bytesRelayed = result.bytesAccepted;
  diagnostics.engineError = result.engineError;
  diagnostics.openPortFailed = !result.openPortResult && result.openPortError != ERROR_SUCCESS;
  diagnostics.openPortError = result.openPortError;
  diagnostics.startDocFailed = (result.calls & SPOOLER_CALLED_START_DOC) && !result.startDocResult;
  diagnostics.startDocError = result.startDocError;
  return diagnostics;
#endif
}

}  // namespace hcy::cli
