// The backend's job run (argv: job-id user title copies options [file]): the job is
// spooled through the spooler's client API on the machine root's spooler, run inside this
// process, on the printer named like the CUPS queue, and followed until it has gone.
#pragma once

namespace hcy::cups {

// Returns the backend's exit code; every failure has written its "ERROR:" line.
int RunJob(int argc, char** argv);

}  // namespace hcy::cups
