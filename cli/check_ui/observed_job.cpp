#include "cli/check_ui/observed_job.h"

#include <atomic>
#include <memory>

#include "cli/check_ui/job_host.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

// What the step hook needs. A job given up on may still call the hook, so its context
// then stays allocated for the rest of the process.
struct HookContext {
  std::shared_ptr<CallSink> sink = std::make_shared<CallSink>();
  hcy::WideString printer;
  DWORD deleteAfterWrite = 0;
  std::atomic<bool> deleteSent{false};
  std::atomic<DWORD> deleteError{0};
};

void DeleteJob(HookContext* context, DWORD jobId) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(context->printer.data(), &printer, nullptr)) {
    context->deleteError = GetLastError();
    return;
  }
  bool sent = SetJobW(printer, jobId, 0, nullptr, JOB_CONTROL_DELETE) != FALSE;
  if (!sent) context->deleteError = GetLastError();
  context->deleteSent = sent;
  ClosePrinter(printer);
}

// Runs on the port's worker thread: the trace follows the job from its StartDocPort on.
void OnJobStep(void* raw, DWORD jobId, SpoolerJobStep step, DWORD writeCount) {
  auto* context = static_cast<HookContext*>(raw);
  if (step == SPOOLER_STEP_BEFORE_START_DOC) TraceThreadInto(context->sink);
  MarkStep(step, writeCount);
  if (step == SPOOLER_STEP_AFTER_WRITE && writeCount == context->deleteAfterWrite) DeleteJob(context, jobId);
}

void CancelJob(const hcy::WideString& printerName, DWORD jobId) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, nullptr)) return;
  SetJobW(printer, jobId, 0, nullptr, JOB_CONTROL_CANCEL);  // best effort: it may end meanwhile
  ClosePrinter(printer);
}

}  // namespace

ObservedJob ObserveJob(const CheckJobPlan& plan, std::chrono::seconds timeout) {
  auto context = std::make_unique<HookContext>();
  context->printer = plan.printer;
  context->deleteAfterWrite = plan.deleteAfterWrite;
  SpoolerJobRequest request{};
  request.printer = plan.printer.c_str();
  request.document = plan.document.c_str();
  request.data = plan.data.data();
  request.dataBytes = static_cast<DWORD>(plan.data.size());
  request.totalPages = plan.pages;
  request.user = plan.user.empty() ? nullptr : plan.user.c_str();
  request.bufferBytes = plan.bufferBytes;
  request.stepHook = OnJobStep;
  request.stepContext = context.get();
  ObservedJob job;
  const JobHostCalls& host = JobHost();
  if (!host.submit(&request, &job.jobId)) {
    throw CommandError("cannot spool the check job on \"" + hcy::Narrow(plan.printer) +
                       "\": " + Win32ErrorText(GetLastError()));
  }
  auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  if (!host.wait(job.jobId, static_cast<DWORD>(timeoutMs), &job.result)) {
    job.timedOut = true;
    CancelJob(plan.printer, job.jobId);
    host.result(job.jobId, &job.result);
  }
  context->sink->Close();
  job.calls = context->sink->Calls();
  job.deleteSent = context->deleteSent;
  job.deleteError = context->deleteError;
  if (job.timedOut) {
    HookContext* stillInUse = context.release();  // the job's thread may still call the hook
    (void)stillInUse;
  }
  return job;
}

}  // namespace hcy::cli
