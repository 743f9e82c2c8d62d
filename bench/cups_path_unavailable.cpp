// The CUPS figure of a build without libcups: there is no backend to measure.
#include "bench/figures.h"

namespace hcy::bench {

bool RunCupsPath(const BenchMachine&, const BenchOptions&, Report* report, std::string*) {
  report->AddNote("cups: skipped: this build has no CUPS backend (libcups2-dev was not found).");
  return true;
}

}  // namespace hcy::bench
