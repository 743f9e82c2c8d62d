// One print job driven through a monitor's open port handle as the spooler drives it: on a
// thread of its own that impersonates the submitting user (here the harness's own account,
// through ImpersonateSelf), StartDocPort, WritePort over the document in fixed-size buffers
// while the job is not being deleted, EndDocPort. The port is opened and closed by the
// caller, once for all its jobs, as the spooler does.
#pragma once

#include <windows.h>

#include <winspool.h>
#include <winsplp.h>

#include <string>
#include <vector>

struct PortJobPlan {
  const MONITOR2* table = nullptr;
  HANDLE port = nullptr;  // the port handle OpenPort gave
  std::wstring printer;
  DWORD jobId = 0;
  std::vector<BYTE> document;
  DWORD bufferBytes = 65536;
  // After this many successful writes the job is marked deleting in the spooler, as a
  // user's cancel does; 0 never.
  DWORD deleteAfterWrites = 0;
};

// How long a job may take before the run counts it as hung.
constexpr DWORD kPortJobTimeoutMs = 150000;

struct PortJobRun {
  bool timedOut = false;  // the job thread did not end within kPortJobTimeoutMs
  DWORD threadError = 0;  // the job thread could not run or impersonate
  BOOL startDoc = FALSE;
  DWORD startDocError = 0;
  DWORD writeCalls = 0;
  DWORD writeFailures = 0;
  DWORD writeLastError = 0;
  ULONGLONG bytesAccepted = 0;  // what WritePort reported written, in all
  bool endDocCalled = false;
  BOOL endDoc = FALSE;
};

// Runs the plan and waits for the job thread to end, kPortJobTimeoutMs at most: a thread
// still running then is left to the process's end.
PortJobRun RunPortJob(const PortJobPlan& plan);
