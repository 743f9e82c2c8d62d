// Builds rendezvous names as fast as it can, as a spooler host starting jobs back to back
// would: `count` jobs' worth (pipe, Ready, Cancel), each name on a line of its own (UTF-8)
// on standard output. Exit code 0 when every build succeeded, 1 otherwise, 2 for a bad
// argument. The machine root comes from HALCYRA_ROOT; the scripted spooler stands in for
// the host, whose threads here impersonate nobody.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/platform_test.h"
#include "relay/rendezvous_names.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  long count = strtol(argv[1], nullptr, 10);
  if (count <= 0) return 2;
  std::string out;
  bool built = true;
  for (long job = 0; job < count; ++job) {
    WCHAR names[3][RENDEZVOUS_NAME_CAPACITY] = {};
    built = CreatePipeName(names[0]) && built;
    built = CreateUIMutexName(READY_MUTEX_BASE, names[1]) && built;
    built = CreateUIMutexName(CANCEL_MUTEX_BASE, names[2]) && built;
    for (const WCHAR* name : names) {
      char line[RENDEZVOUS_NAME_CAPACITY * 3];
      PlatformWideToUtf8(name, line, sizeof line);
      out += line;
      out += '\n';
    }
  }
  bool written = fwrite(out.data(), 1, out.size(), stdout) == out.size();
  return built && fflush(stdout) == 0 && written ? 0 : 1;
}
