/*
 * Hands out the linked-in job calls through one constant table.
 */
#include "cli/check_ui/job_host.h"

namespace hcy::cli {

const JobHostCalls& JobHost() {
  static const JobHostCalls calls{&SpoolerTestSubmitJob, &SpoolerWaitJob, &SpoolerGetJobResult};
  return calls;
}

}  // namespace hcy::cli
