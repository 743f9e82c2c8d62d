// Acting as the spooler itself for a while.
#pragma once

#include "platform/platform.h"

namespace hcy::spooler {

// The spooler's own state (printer keys, the spool folder, job records) is read and written
// as the spooler: a caller may impersonate an account that reaches none of it, as a monitor
// does while it runs a job's port calls. The scope reverts to the spooler's own account and
// takes the thread's impersonation up again when it ends.
struct AsSpooler {
  HANDLE client = RevertToPrinterSelf();
  AsSpooler() = default;
  ~AsSpooler() {
    if (client) ImpersonatePrinterClient(client);
  }
  AsSpooler(const AsSpooler&) = delete;
  AsSpooler& operator=(const AsSpooler&) = delete;
};

}  // namespace hcy::spooler
