// EnumJobsW at levels 1 and 2: the live jobs of the machine root, whichever process spooled
// them, in queue order (rising ids), for the handle's printer or, through a server handle,
// for every printer.
#include <vector>

#include "spooler/job_info.h"
#include "spooler/jobs.h"
#include "spooler/printers.h"

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

using namespace hcy::spooler;

extern "C" BOOL WINAPI EnumJobsW(HANDLE printer, DWORD firstJob, DWORD count, DWORD level, LPBYTE jobs,
                                 DWORD bufferSize, LPDWORD needed, LPDWORD returned) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterHandle(printer, &handle)) return Fail(ERROR_INVALID_HANDLE);
  if (!JobInfoLevelSupported(level)) return Fail(ERROR_INVALID_LEVEL);
  if (!needed || !returned) return Fail(ERROR_INVALID_PARAMETER);
  if (!jobs && bufferSize != 0) return Fail(kErrorInvalidUserBuffer);
  *needed = 0;
  *returned = 0;
  std::vector<JobView> all = MachineJobs(handle.server ? nullptr : &handle.printer);
  std::vector<DWORD> allPositions = QueuePositions(all);
  std::vector<const JobView*> chosen;
  std::vector<DWORD> positions;
  size_t bytes = 0;
  for (size_t i = firstJob; i < all.size() && i - firstJob < count; ++i) {
    chosen.push_back(&all[i]);
    positions.push_back(allPositions[i]);
    bytes += JobInfoBytes(all[i], level);
  }
  *needed = static_cast<DWORD>(bytes);
  if (bufferSize < bytes) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (!chosen.empty()) WriteJobInfos(chosen, positions, level, jobs);
  *returned = static_cast<DWORD>(chosen.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
