// The port handles the host holds: one open handle per port, from the port's first job (or
// the first printer added on it while the host runs) until the last printer on the port is
// deleted, the port is deleted, or the host stops. Every job on the port runs its
// StartDocPort ... EndDocPort on that handle; the port is never opened a second time
// before it was closed.
//
// OpenPort and ClosePort run as the spooler itself (the calling thread impersonates
// nobody while they run) under the table's lock, so opens and closes of all ports come one
// at a time; a monitor's OpenPort and ClosePort must not call back into the functions of
// this file.
#pragma once

#include <string>

#include "platform/platform_cxx.h"
#include "spooler/job_engine.h"

namespace hcy::spooler {

// What a job's acquisition of its port did.
struct PortAcquisition {
  HANDLE handle = nullptr;  // the open port handle, when the acquisition succeeded
  bool opened = false;      // this acquisition called OpenPort (the port was not open)
  BOOL openResult = FALSE;  // OpenPort's result, when it was called
  DWORD openError = 0;      // OpenPort's last error after a failure
};

// Takes the port's open handle for one job, opening the port through `owner` first when
// it is not open. A port whose open failed stays closed, and the next job tries again.
// True with the handle; false when OpenPort failed. The handle is the job's until
// ReleasePortHandle.
bool AcquirePortHandle(const hcy::WideString& port, const EngineMonitor& owner, PortAcquisition* acquisition);

// Ends the job's use of the handle it acquired. When the port was marked for closing
// meanwhile (its last printer deleted) and still no printer uses it, or the host stopped,
// ClosePort runs here: then true, with its result in *closeResult.
bool ReleasePortHandle(const hcy::WideString& port, HANDLE handle, BOOL* closeResult);

// Opens the port through `owner` unless it is open already (a printer was added on it).
// A failed open is not reported here: the port's next job tries again.
void OpenPortHandle(const hcy::WideString& port, const EngineMonitor& owner);

// Closes the port's handle unless a printer uses the port (a printer on it was deleted).
// A handle a job is using is closed at the end of that job, if no printer uses the port
// then.
void ClosePortHandle(const hcy::WideString& port);

// Closes the port's handle, held through `owner`, before the monitor is asked to delete
// the port. A handle a job is using stays open (the monitor refuses to delete a port in a
// job). True when a handle was closed.
bool ClosePortHandleForDelete(const hcy::WideString& port, const EngineMonitor& owner);

// A printer was added on `port`: while the host runs, the port's monitor opens it unless
// it is open already. A failed open is not reported here: the port's next job tries again.
void OpenPortForPrinter(const hcy::WideString& port);

// Whether the host holds the port open now.
bool PortHandleOpen(const hcy::WideString& port);

// Closes every handle (the host stops); the handles jobs are using close at their jobs'
// end. From then on no handle of the table is handed out again.
void CloseAllPortHandles();

}  // namespace hcy::spooler
