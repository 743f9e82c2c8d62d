// What the spooler tests' monitor saw, kept in a library of its own so that it outlives
// every load and unload of the monitor itself. Port calls arrive on the spooler's worker
// threads: take `lock` to read or change anything but the load counts.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace hcy::test {

struct ObservedMonitor {
  MONITORINIT init{};       // a copy of what InitializePrintMonitor2 received
  HANDLE handle = nullptr;  // the monitor handle it handed out
  bool shutDown = false;    // Shutdown ran for that handle
};

// One port operation as the monitor received it.
struct ObservedCall {
  std::string operation;  // "OpenPort", "StartDocPort", "WritePort", "EndDocPort", "ClosePort"
  std::u16string port;
  DWORD jobId = 0;  // the port's job (0 before StartDocPort)
  std::thread::id thread;
  std::vector<BYTE> userSid;     // TokenUser of the thread's impersonation; empty: nobody
  DWORD bytes = 0;               // WritePort: bytes offered
  const void* handle = nullptr;  // the port handle the call received (OpenPort: handed out)
  BOOL result = TRUE;            // what the call returned
};

// One document from StartDocPort to EndDocPort.
struct ObservedJob {
  DWORD jobId = 0;
  std::u16string port;
  std::u16string printer;
  DWORD level = 0;
  std::optional<std::u16string> document;  // DOC_INFO_1W.pDocName
  bool outputFileNull = false;
  std::u16string datatype;
  DWORD statusAtStart = 0xFFFFFFFFu;  // Status from GetJobW in StartDocPort; all ones when unread
  std::vector<BYTE> data;             // what WritePort accepted
  bool overlapMet = false;            // the "TestOverlap" rendezvous succeeded
  bool ended = false;                 // EndDocPort ran
};

struct MonitorProbe {
  std::mutex lock;
  std::condition_variable changed;        // notified on every port call
  std::vector<ObservedMonitor> monitors;  // one per InitializePrintMonitor2 that succeeded
  std::vector<ObservedCall> calls;
  std::vector<ObservedJob> jobs;
  int portsInJob = 0;      // ports between StartDocPort and EndDocPort now
  int mostPortsInJob = 0;  // the most there have been at one time
  int openHandles = 0;     // port handles handed out and not yet closed
  int secondOpens = 0;     // OpenPort calls for a port that was open already
  // A monitor with "TestHoldEnum" set holds the first EnumPorts call after the test arms
  // the hold, until the test releases it (or 10 s pass), and notes whether any library copy
  // was unloaded meanwhile.
  bool enumHoldArmed = false;
  bool enumHeld = false;
  bool enumReleased = false;
  bool unloadedWhileEnumHeld = false;
  int loads = 0;    // library copies loaded into the process
  int unloads = 0;  // and unloaded again
};

MonitorProbe& Probe();
void ResetProbe();
// The job the monitor saw with this id, or null. Call with the probe's lock held.
ObservedJob* FindObservedJob(DWORD jobId);

}  // namespace hcy::test
