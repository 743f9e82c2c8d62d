// The spooler host's job calls that check-ui runs its jobs with. On Linux the host is linked
// in; on Windows it is the winspool.drv of a host folder, and halcyra.exe imports none of the
// host's own calls (it must still load against the system's winspool.drv), so they are
// looked up in the loaded winspool.drv.
#pragma once

#include "spooler/spooler.h"

namespace hcy::cli {

struct JobHostCalls {
  decltype(&SpoolerTestSubmitJob) submit;
  decltype(&SpoolerWaitJob) wait;
  decltype(&SpoolerGetJobResult) result;
};

// CommandError when the loaded spooler is not the host or lacks one of them.
const JobHostCalls& JobHost();

}  // namespace hcy::cli
