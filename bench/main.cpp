// halcyra_bench: measures the relay on a machine root of its own and prints each figure
// against its reference from the same run. See the README's "Performance" section.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/figures.h"
#include "bench/report.h"

namespace {

void PrintUsage(FILE* out) {
  fprintf(out,
          "Usage: halcyra_bench [--quick] [--repeat N] [--mib N] [--cpus W,R | --no-pin] [--keep-root]\n"
          "                     [FIGURE...]\n"
          "\n"
          "Sets up a fresh machine root in a temporary folder (halcyra setup, with a UI program\n"
          "that reads and discards each job), runs the spooler in this process and measures\n"
          "the relay. Prints a table and one 'name: value' line per value.\n"
          "\n"
          "Figures (all when none is named):\n");
  for (const hcy::bench::Figure& figure : hcy::bench::kFigures) {
    fprintf(out, "  %-16s %s\n", figure.name, figure.summary);
  }
  fprintf(out,
          "\n"
          "Options:\n"
          "  --quick      smaller jobs and fewer runs, for a quick look (figures are noisier)\n"
          "  --repeat N   timed chunk pairs (relay, then raw) per buffer size (default 32)\n"
          "  --mib N      MiB per chunk (default 64)\n"
          "  --cpus W,R   run writers on CPU W and readers on CPU R (default: the last two CPUs\n"
          "               this process may use)\n"
          "  --no-pin     leave writers and readers to the scheduler (noisier)\n"
          "  --keep-root  leave the machine root in place and print where it is\n"
          "  -h, --help   show this help\n");
}

bool ParseCount(const char* text, unsigned* count, unsigned long highest) {
  char* end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > highest) return false;
  *count = static_cast<unsigned>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  hcy::bench::BenchOptions options;
  bool keepRoot = false;
  bool choosePair = true;
  std::vector<const hcy::bench::Figure*> chosen;
  // --quick sets the defaults that the other options then change, wherever it stands.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--quick") == 0) {
      options.repeats = 8;
      options.chunkBytes = 16ull << 20;
      options.latencyJobs = 5;
      options.concurrentRounds = 3;
      options.concurrentJobBytes = 32ull << 20;
      options.quick = true;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      PrintUsage(stdout);
      return 0;
    } else if (arg == "--quick") {
      continue;
    } else if (arg == "--repeat" && i + 1 < argc) {
      if (!ParseCount(argv[++i], &options.repeats, 1000)) {
        fprintf(stderr, "halcyra_bench: --repeat needs a count from 1 to 1000\n");
        return 2;
      }
    } else if (arg == "--mib" && i + 1 < argc) {
      unsigned mib = 0;
      if (!ParseCount(argv[++i], &mib, 4096)) {
        fprintf(stderr, "halcyra_bench: --mib needs a count from 1 to 4096\n");
        return 2;
      }
      options.chunkBytes = static_cast<unsigned long long>(mib) << 20;
    } else if (arg == "--cpus" && i + 1 < argc) {
      int writer = -1;
      int reader = -1;
      char end = 0;
      if (sscanf(argv[++i], "%d,%d%c", &writer, &reader, &end) != 2 || writer == reader ||
          !hcy::bench::CpuAllowed(writer) || !hcy::bench::CpuAllowed(reader)) {
        fprintf(stderr, "halcyra_bench: --cpus needs two different CPUs this process may use, as in --cpus 2,3\n");
        return 2;
      }
      options.cpus = {writer, reader};
      choosePair = false;
    } else if (arg == "--no-pin") {
      options.cpus = {};
      choosePair = false;
    } else if (arg == "--keep-root") {
      keepRoot = true;
    } else {
      const hcy::bench::Figure* found = nullptr;
      for (const hcy::bench::Figure& figure : hcy::bench::kFigures) {
        if (arg == figure.name) found = &figure;
      }
      if (found == nullptr) {
        fprintf(stderr, "halcyra_bench: unknown argument '%s'\n\n", argv[i]);
        PrintUsage(stderr);
        return 2;
      }
      chosen.push_back(found);
    }
  }
  if (chosen.empty()) {
    for (const hcy::bench::Figure& figure : hcy::bench::kFigures) chosen.push_back(&figure);
  }

  if (choosePair && !hcy::bench::ChooseCpuPair(&options.cpus)) {
    fprintf(stderr, "halcyra_bench: fewer than two CPUs; writers and readers are not pinned\n");
  }
  if (options.cpus.reader >= 0) {
    setenv(hcy::bench::kReaderCpuVariable, std::to_string(options.cpus.reader).c_str(), 1);
  }

  hcy::bench::BenchMachine machine;
  std::string error;
  if (!hcy::bench::SetUpBenchMachine(&machine, &error)) {
    fprintf(stderr, "halcyra_bench: %s\n", error.c_str());
    hcy::bench::TearDownBenchMachine(&machine, keepRoot);
    return 1;
  }
  hcy::bench::Report report;
  bool failed = false;
  for (const hcy::bench::Figure* figure : chosen) {
    fprintf(stderr, "halcyra_bench: measuring %s ...\n", figure->name);
    if (!figure->run(machine, options, &report, &error)) {
      fprintf(stderr, "halcyra_bench: %s: %s\n", figure->name, error.c_str());
      failed = true;
      break;
    }
  }
  hcy::bench::TearDownBenchMachine(&machine, keepRoot);
  if (keepRoot) fprintf(stderr, "halcyra_bench: machine root kept at %s\n", machine.root.c_str());
  if (options.cpus.writer >= 0) {
    report.AddNote(
        hcy::bench::Format("Writers ran on CPU %d, readers on CPU %d.", options.cpus.writer, options.cpus.reader));
  } else {
    report.AddNote("Writers and readers were left to the scheduler.");
  }
  report.Print(stdout);
  return failed ? 1 : 0;
}
