// halcyra-cups-backend, installed as CUPS's backend "halcyra": without arguments it lists
// the Halcyra monitor's ports as devices; with CUPS's five or six arguments it relays one
// job to the UI program through the monitor. Exit codes and messages follow backend(7).
#include <stdio.h>

#include "cli/cups_backend/backend_error.h"
#include "cli/cups_backend/cancel_watch.h"
#include "cli/cups_backend/discovery.h"
#include "cli/cups_backend/job_run.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that SIGTERM reaches the watcher alone.
  hcy::cups::BlockTermination();
  if (argc == 1) return hcy::cups::RunDiscovery();
  if (argc == 6 || argc == 7) return hcy::cups::RunJob(argc, argv);
  fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argc > 0 ? argv[0] : "halcyra");
  return hcy::cups::kExitFailed;
}
