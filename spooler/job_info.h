// JOB_INFO_1W and JOB_INFO_2W records as GetJobW and EnumJobsW hand them out: the records
// one after another, then their strings packed right behind them in record order, each
// record's in the order of its members. Jobs come from this machine, so no machine name is
// given; a status text exists only for states the status bits cannot express, and there
// are none here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/job_records.h"

namespace hcy::spooler {

constexpr DWORD kDefaultJobPriority = 1;

bool JobInfoLevelSupported(DWORD level);

// The bytes one record of `level` takes with its strings (the parameters only at level 2).
size_t JobInfoBytes(const hcy::WideString& printer, const hcy::WideString& user,
                    const std::optional<hcy::WideString>& document, const std::optional<hcy::WideString>& parameters,
                    DWORD level);
inline size_t JobInfoBytes(const JobView& view, DWORD level) {
  return JobInfoBytes(view.printer, view.user, view.document, view.parameters, level);
}

// Writes the records of `views` (with their queue positions) at `buffer`, which holds the
// sum of their JobInfoBytes.
void WriteJobInfos(const std::vector<const JobView*>& views, const std::vector<DWORD>& positions, DWORD level,
                   BYTE* buffer);

// Queue position of each job among `jobs` (rising ids): 1 for the first of its printer,
// and so on.
std::vector<DWORD> QueuePositions(const std::vector<JobView>& jobs);

}  // namespace hcy::spooler
