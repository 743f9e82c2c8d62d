#include "tests/wine_e2e/port_job.h"

#include <algorithm>

#include "tests/wine_e2e/test_spooler.h"

namespace {

constexpr DWORD kEndingJobBits = JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART;

struct JobThread {
  const PortJobPlan* plan;
  PortJobRun run;
};

bool JobEnding(DWORD jobId) {
  DWORD status = 0;
  return TestSpoolerGetJobStatus(jobId, &status) && (status & kEndingJobBits) != 0;
}

void DriveJob(const PortJobPlan& plan, PortJobRun* run) {
  HANDLE port = plan.port;
  std::wstring printer = plan.printer;
  std::wstring document = L"wine end-to-end";
  DOC_INFO_1W info{};
  info.pDocName = document.data();
  run->startDoc = plan.table->pfnStartDocPort(port, printer.data(), plan.jobId, 1, reinterpret_cast<LPBYTE>(&info));
  if (!run->startDoc) {
    run->startDocError = GetLastError();
  } else {
    // The spooler stops feeding a job that is being deleted and still ends the document.
    size_t offset = 0;
    while (offset < plan.document.size() && !JobEnding(plan.jobId)) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(plan.bufferBytes, plan.document.size() - offset));
      DWORD written = 0;
      ++run->writeCalls;
      BYTE* data = const_cast<BYTE*>(plan.document.data()) + offset;
      if (!plan.table->pfnWritePort(port, data, chunk, &written)) {
        ++run->writeFailures;
        run->writeLastError = GetLastError();
        break;
      }
      run->bytesAccepted += written;
      offset += written;
      if (plan.deleteAfterWrites != 0 && run->writeCalls == plan.deleteAfterWrites) {
        DWORD status = 0;
        TestSpoolerGetJobStatus(plan.jobId, &status);
        TestSpoolerSetJobStatus(plan.jobId, status | JOB_STATUS_DELETING);
      }
    }
    run->endDocCalled = true;
    run->endDoc = plan.table->pfnEndDocPort(port);
  }
}

DWORD WINAPI JobThreadMain(LPVOID parameter) {
  JobThread* job = static_cast<JobThread*>(parameter);
  if (!ImpersonateSelf(SecurityImpersonation)) {
    job->run.threadError = GetLastError();
    return 0;
  }
  DriveJob(*job->plan, &job->run);
  RevertToSelf();
  return 0;
}

}  // namespace

PortJobRun RunPortJob(const PortJobPlan& plan) {
  // The record outlives a hung thread, which may still write to it.
  JobThread* job = new JobThread{&plan, PortJobRun{}};
  HANDLE thread = CreateThread(nullptr, 0, JobThreadMain, job, 0, nullptr);
  if (thread == nullptr) {
    PortJobRun run;
    run.threadError = GetLastError();
    delete job;
    return run;
  }
  if (WaitForSingleObject(thread, kPortJobTimeoutMs) != WAIT_OBJECT_0) {
    CloseHandle(thread);
    PortJobRun run;
    run.timedOut = true;
    return run;
  }
  CloseHandle(thread);
  PortJobRun run = job->run;
  delete job;
  return run;
}
