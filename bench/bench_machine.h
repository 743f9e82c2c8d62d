// The benchmark's machine: a fresh machine root in a temporary folder, set up by
// `halcyra setup` (the monitor, its port HALCYRA1: and the printer "Halcyra"), the discard
// UI installed as zolMonitorUI.exe, and the spooler running in this process.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy::bench {

struct BenchMachine {
  std::string root;         // host path of the machine root
  std::string traceFolder;  // where the discard UI writes its traces
  const MONITOR2* table = nullptr;
  HANDLE monitor = nullptr;
  std::u16string port = u"HALCYRA1:";
  std::u16string printer = u"Halcyra";
  bool spoolerRunning = false;
};

// Makes and starts the machine; the programs come from the folder of this executable.
// False with `error` set; whatever was made is then undone by TearDownBenchMachine.
bool SetUpBenchMachine(BenchMachine* machine, std::string* error);
// Stops the spooler, waits a bounded time for the UI programs started from the root to end
// (and kills the ones still running, by their process id), and removes the root unless
// `keepRoot`.
void TearDownBenchMachine(BenchMachine* machine, bool keepRoot);

}  // namespace hcy::bench
