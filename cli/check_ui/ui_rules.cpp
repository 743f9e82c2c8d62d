/*
 * Turns the recorded steps of the check jobs into one verdict per rule. Each judge function looks
 * at one job and one rule, and its early returns set aside jobs that did not get far enough to
 * show anything, so the later tests can rely on the fields they read. JudgeRules runs the five
 * judges over the jobs, and Fold reduces each rule's results to a single verdict with its reasons.
 * Nothing is kept between calls.
 */
#include "cli/check_ui/ui_rules.h"

#include "cli/error_text.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

struct JobVerdict {
  Verdict verdict;
  std::string reason;
};

JobVerdict Pass() { return {Verdict::kPass, ""}; }
JobVerdict Fail(std::string reason) { return {Verdict::kFail, std::move(reason)}; }
JobVerdict NotChecked(std::string reason) { return {Verdict::kNotChecked, std::move(reason)}; }

// ERROR_ACCESS_DENIED can also come from opening the pipe; requiring pipeConnected keeps that case
// apart from a StartDocPort that failed after the pipe had opened.
bool RefusedServer(const JobSteps& s) {
  return s.pipeConnected && s.startDocCalled && !s.startDocSucceeded && s.startDocError == ERROR_ACCESS_DENIED;
}

JobVerdict JudgeMutexes(const JobSteps& s) {
  if (!s.uiStarted) return NotChecked("the program was not started: UI program started: " + UiStartText(s));
  if (s.readyFound && s.cancelFound) return Pass();
  return Fail("the mutexes named on its command line were " + MutexesText(s));
}

JobVerdict JudgeReadyAfterPipe(const JobSteps& s) {
  if (!s.readyTaken) return NotChecked("the monitor never took Ready");
  // A refused open counts as a pass here, because a pipe must exist to refuse a client.
  // JudgeInboundPipe reports the refusal itself.
  if (s.pipeConnected || s.pipeError == ERROR_ACCESS_DENIED) return Pass();
  std::string why = s.readyAbandoned ? "the program ended holding Ready, and " : "Ready was released, but ";
  return Fail(why + "no instance of " + hcy::Narrow(s.pipeName) +
              " listened when the monitor opened it: " + Win32ErrorText(s.pipeError));
}

JobVerdict JudgeInboundPipe(const JobSteps& s, const AccountId& printingUser) {
  if (!s.pipeTried) return NotChecked("the monitor did not open the pipe");
  if (!s.pipeConnected && s.pipeError == ERROR_ACCESS_DENIED) {
    return Fail("the pipe refused a client asking for read and write access (" + Win32ErrorText(s.pipeError) +
                "): it must be an inbound pipe the monitor can open for writing");
  }
  if (!s.pipeConnected) return NotChecked("the pipe did not open");
  // Compared before RefusedServer so that, when the account is known, the reason names both
  // accounts instead of only the refusal.
  if (KnownAccount(s.serverAccount) && s.serverAccount != printingUser) {
    return Fail("the pipe is served by " + AccountText(s.serverAccount) + ", not by the printing user " +
                AccountText(printingUser));
  }
  if (RefusedServer(s)) return Fail("the monitor refused the pipe's server as not the printing user's process");
  // Comes after the refusal test: a refused server fails the rule even when its account could not
  // be read.
  if (!KnownAccount(s.serverAccount)) return NotChecked("the pipe server's account could not be read");
  return Pass();
}

JobVerdict JudgeReadsEveryByte(const JobSteps& s) {
  if (!s.pipeConnected || !s.startDocSucceeded) return NotChecked("the monitor did not relay the job");
  // Cancel being free is JudgeHoldsCancel's failure; counting it here too would report one cause
  // under two rules.
  if (s.cancelChecked && s.cancelResult == WAIT_OBJECT_0) {
    return NotChecked("the monitor cancelled the job at its Cancel check");
  }
  // Tested before the time-out, so a job with both is reported by its write error.
  if (s.writeFailures > 0) {
    return Fail("WritePort failed after " + std::to_string(s.bytesWritten) + " of " + std::to_string(s.bytesTotal) +
                " bytes: " + Win32ErrorText(s.writeError) + " (the program closed its pipe)");
  }
  if (s.timedOut) {
    return Fail("the job had not ended after " + std::to_string(static_cast<long long>(s.timeoutSeconds)) +
                " s, with " + std::to_string(s.bytesWritten) + " of " + std::to_string(s.bytesTotal) +
                " bytes written and the " + "ending " + EndingText(s) + ": the program stopped reading");
  }
  if (s.deleteAfterWrite == 0) {
    if (s.bytesWritten != s.bytesTotal) {
      return Fail(std::to_string(s.bytesWritten) + " of " + std::to_string(s.bytesTotal) + " bytes written");
    }
    if (s.ending != JobEnding::kTrailer || !s.endingSent) return Fail("trailer: " + EndingText(s));
    if (!s.drained) return Fail("read to the end: " + ReadToEndText(s));
    return Pass();
  }
  // The byte count is not compared for a deleted job, since it stops part-way: with 16384-byte
  // buffers and a delete after write 2, about 32768 of 307200 bytes have gone out. The cancel
  // marker and the drain decide instead.
  if (!s.deleteSent) return NotChecked("the job could not be deleted: " + Win32ErrorText(s.deleteError));
  if (s.ending != JobEnding::kCancelMarker || !s.endingSent) return Fail("cancel marker: " + EndingText(s));
  if (!s.drained) return Fail("read to the end: " + ReadToEndText(s));
  return Pass();
}

JobVerdict JudgeHoldsCancel(const JobSteps& s) {
  if (!s.cancelChecked) return NotChecked("the monitor made no Cancel check");
  // WAIT_TIMEOUT means Cancel was still held; WAIT_ABANDONED means its owner ended without
  // releasing it, so it had not been let go either.
  if (s.cancelResult == WAIT_TIMEOUT || s.cancelResult == WAIT_ABANDONED) return Pass();
  if (s.cancelResult == WAIT_OBJECT_0) {
    return Fail("Cancel was free at the monitor's check, so the monitor cancelled the job at once");
  }
  return NotChecked("the monitor's wait on Cancel failed");
}

// Folds the jobs' verdicts on one rule: the failures' reasons, else the first reason it
// could not be checked.
RuleVerdict Fold(std::string rule, const std::vector<JobSteps>& jobs, const std::vector<JobVerdict>& verdicts) {
  // Starts as not checked, which is what remains when no job passes or fails. `verdicts` must run
  // parallel to `jobs`, as the index picks the label.
  RuleVerdict folded{std::move(rule), Verdict::kNotChecked, ""};
  std::string failures;
  std::string unchecked;
  for (size_t i = 0; i < verdicts.size(); ++i) {
    const std::string line = jobs[i].label + ": " + verdicts[i].reason;
    if (verdicts[i].verdict == Verdict::kFail) failures += (failures.empty() ? "" : "; ") + line;
    if (verdicts[i].verdict == Verdict::kNotChecked && unchecked.empty()) unchecked = line;
    if (verdicts[i].verdict == Verdict::kPass && folded.verdict == Verdict::kNotChecked)
      folded.verdict = Verdict::kPass;
  }
  // Failures override a pass: if the test job passes and the deleted job fails, the rule fails
  // with only the "deleted job: ..." reason. A pass beside an unchecked job stays a pass, and the
  // unchecked reason is dropped.
  if (!failures.empty()) {
    folded.verdict = Verdict::kFail;
    folded.reason = failures;
  } else if (folded.verdict == Verdict::kNotChecked) {
    folded.reason = unchecked;
  }
  return folded;
}

}  // namespace

std::vector<RuleVerdict> JudgeRules(const std::vector<JobSteps>& jobs, const AccountId& printingUser) {
  std::vector<JobVerdict> mutexes, ready, pipe, bytes, cancel;
  for (const JobSteps& job : jobs) {
    mutexes.push_back(JudgeMutexes(job));
    ready.push_back(JudgeReadyAfterPipe(job));
    pipe.push_back(JudgeInboundPipe(job, printingUser));
    bytes.push_back(JudgeReadsEveryByte(job));
    cancel.push_back(JudgeHoldsCancel(job));
  }
  // The callers print the rules in this order, in the text and in the JSON.
  return {
      Fold("it creates both mutexes (Ready and Cancel) with the names it was given", jobs, mutexes),
      Fold("it releases Ready only when its pipe listens", jobs, ready),
      Fold("it serves an inbound pipe under the printing user's account", jobs, pipe),
      Fold("it reads every byte, the trailer or cancel marker too", jobs, bytes),
      Fold("it holds Cancel to let a job go on", jobs, cancel),
  };
}

const char* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return "pass";
    case Verdict::kFail:
      return "FAIL";
    case Verdict::kNotChecked:
      return "not checked";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new one is not handled.
  return "";
}

}  // namespace hcy::cli
