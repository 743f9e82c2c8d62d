// bench_monitor_parts: runs one of the figures of monitor_parts.h and writes its report,
// serialized, to standard output. halcyra_bench starts it; it is not meant to be run by
// hand, though it can be ("bench_monitor_parts enum-ports").
//
// Exit status: 0 the figure was measured, 1 a measurement failed, 2 bad arguments.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "bench/monitor_parts.h"
#include "platform/platform_test.h"

namespace hcy::bench {

bool EnterScratchRoot(std::string* root, std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halcyra-bench-parts-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a temporary machine root";
    return false;
  }
  *root = pattern;
  if (!PlatformSetMachineRoot(root->c_str())) {
    *error = "cannot use the machine root " + *root;
    RemoveScratchRoot(*root);
    return false;
  }
  return true;
}

void RemoveScratchRoot(const std::string& root) {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace hcy::bench

namespace {

struct PartFigure {
  const char* name;
  bool (*run)(const hcy::bench::PartsOptions&, hcy::bench::Report*, std::string*);
};

constexpr PartFigure kParts[] = {
    {"enum-ports", hcy::bench::RunEnumPorts},
    {"log-line", hcy::bench::RunLogLine},
    {"retention-sweep", hcy::bench::RunRetentionSweep},
};

}  // namespace

int main(int argc, char** argv) {
  hcy::bench::PartsOptions options;
  const PartFigure* chosen = nullptr;
  bool understood = true;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) {
      options.quick = true;
      continue;
    }
    const PartFigure* named = nullptr;
    for (const PartFigure& part : kParts) {
      if (strcmp(argv[i], part.name) == 0) named = &part;
    }
    if (named == nullptr || chosen != nullptr) understood = false;
    chosen = named;
  }
  if (!understood || chosen == nullptr) {
    fprintf(stderr, "Usage: bench_monitor_parts [--quick] enum-ports|log-line|retention-sweep\n");
    return 2;
  }
  hcy::bench::Report report;
  std::string error;
  if (!chosen->run(options, &report, &error)) {
    fprintf(stderr, "bench_monitor_parts: %s: %s\n", chosen->name, error.c_str());
    return 1;
  }
  report.Serialize(stdout);
  return 0;
}
