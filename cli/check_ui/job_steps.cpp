/*
 * Turns one job's traced calls and the spooler's result into a JobSteps, then words each step for
 * the report. ReadJobSteps goes once through the calls in their recorded order, and earlier calls
 * give later ones their meaning: the process start supplies the mutex names, the opens supply the
 * handles that identify the waits, and the step before EndDoc separates document writes from
 * ending writes. The text functions work from the filled JobSteps alone.
 */
#include "cli/check_ui/job_steps.h"

#include <stdio.h>

#include <algorithm>

#include "cli/error_text.h"
#include "cli/spooler_client.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

// How the end marker and the cancel marker begin to differ on the wire.
constexpr char kEndMarkerTag[] = "@@EOF";
constexpr char kCancelMarkerTag[] = "@@CANCEL";

// Times 2,500,000 ns apart give 2.5.
double Ms(long long fromNs, long long toNs) { return static_cast<double>(toNs - fromNs) / 1e6; }

std::string Milliseconds(double ms) {
  char text[32];
  // Rounds to whole milliseconds, so 0.4 is shown as "0 ms".
  snprintf(text, sizeof text, "%.0f ms", ms);
  return text;
}

// Arguments 1 to 3 of the program's command line: the pipe, Ready and Cancel names.
void ReadNames(const hcy::WideString& commandLine, JobSteps* steps) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &argc);
  if (argv == nullptr) return;
  // argv[0] is the program itself, so three arguments need an argc of at least 4; with fewer, all
  // three names stay empty.
  if (argc > 3) {
    steps->pipeName = argv[1];
    steps->readyName = argv[2];
    steps->cancelName = argv[3];
  }
  // The array and its strings are one allocation, released by this single call.
  LocalFree(argv);
}

}  // namespace

JobSteps ReadJobSteps(const std::string& label, const CheckJobPlan& plan, const ObservedJob& job,
                      double timeoutSeconds) {
  JobSteps steps;
  steps.label = label;
  steps.bytesTotal = plan.data.size();
  steps.deleteAfterWrite = plan.deleteAfterWrite;
  steps.timeoutSeconds = timeoutSeconds;
  steps.timedOut = job.timedOut;
  long long uiStartedNs = 0;
  // The latest return time of a successful mutex open; the wait for Ready is timed from it.
  long long foundNs = 0;
  HANDLE ready = nullptr;
  HANDLE cancel = nullptr;
  // Set by the step before EndDoc; pipe writes seen until then are document data and are skipped
  // below.
  bool endPhase = false;
  bool probeFailed = false;
  for (const TracedCall& call : job.calls) {
    switch (call.kind) {
      case TracedKind::kProcessStart:
        steps.uiTried = true;
        steps.uiStarted = call.succeeded;
        steps.uiError = call.error;
        steps.uiProcessId = call.processId;
        uiStartedNs = call.returnedNs;
        steps.program = call.program;
        ReadNames(call.text, &steps);
        break;
      case TracedKind::kMutexOpen:
        // Updated on failed opens too, so it ends up covering the whole search.
        steps.searchMs = Ms(uiStartedNs, call.returnedNs);
        if (!call.succeeded) {
          steps.mutexError = call.error;
          break;
        }
        if (call.text == steps.readyName) {
          steps.readyFound = true;
          ready = call.handle;
        } else if (call.text == steps.cancelName) {
          steps.cancelFound = true;
          cancel = call.handle;
        }
        foundNs = std::max(foundNs, call.returnedNs);
        // With Ready opened 40 ms after the start and Cancel at 65 ms, this gives 65; Ready then
        // taken at 70 ms gives a readyTakenMs of 5.
        if (steps.readyFound && steps.cancelFound) steps.mutexesFoundMs = Ms(uiStartedNs, foundNs);
        break;
      case TracedKind::kWait:
        // The null test keeps a wait on a null handle from matching before Ready is found. Only
        // the first successful wait counts, so a later one cannot change the time.
        if (call.handle == ready && ready != nullptr && !steps.readyTaken && call.succeeded) {
          steps.readyTaken = true;
          steps.readyAbandoned = call.result == WAIT_ABANDONED;
          steps.readyTakenMs = Ms(foundNs, call.returnedNs);
        } else if (call.handle == cancel && cancel != nullptr && steps.pipeTried && !steps.cancelChecked) {
          steps.cancelChecked = true;
          steps.cancelResult = call.result;
        }
        break;
      case TracedKind::kPipeOpen:
        if (steps.pipeTried) break;
        steps.pipeTried = true;
        steps.pipeConnected = call.succeeded;
        steps.pipeError = call.error;
        steps.serverProcessId = call.processId;
        steps.serverAccount = call.serverAccount;
        break;
      case TracedKind::kPipeWrite:
        if (!endPhase) break;
        // A write of no bytes sends no part of an ending, so it never decides the kind; only its
        // error is kept, which EndingText shows when nothing else was sent.
        if (call.bytes == 0) {
          probeFailed = !call.succeeded;
          if (probeFailed) steps.endingError = call.error;
          break;
        }
        // The first write whose head holds a tag settles the kind, with the cancel tag tested
        // first. A write with neither leaves kNone, and the next one is examined.
        if (steps.ending == JobEnding::kNone) {
          steps.ending = call.head.find(kCancelMarkerTag) != std::string::npos ? JobEnding::kCancelMarker
                         : call.head.find(kEndMarkerTag) != std::string::npos  ? JobEnding::kTrailer
                                                                               : JobEnding::kNone;
          // Assumed sent until a piece fails. Pieces of 5 and 12 bytes give 17 in endingBytes; if
          // the second fails, 5 remain and endingSent turns false for good, since this block is
          // not entered again.
          steps.endingSent = steps.ending != JobEnding::kNone;
        }
        if (call.succeeded) {
          steps.endingBytes += call.bytes;
        } else {
          steps.endingSent = false;
          steps.endingError = call.error;
        }
        break;
      case TracedKind::kPipeDrain:
        steps.drainChecked = true;
        steps.drained = call.succeeded;
        steps.drainError = call.error;
        break;
      case TracedKind::kStep:
        if (call.result == SPOOLER_STEP_BEFORE_END_DOC) {
          endPhase = true;
          steps.endDocReached = true;
        }
        break;
    }
  }
  const SpoolerJobResult& result = job.result;
  steps.startDocCalled = (result.calls & SPOOLER_CALLED_START_DOC) != 0;
  // startDocResult counts only when the call bit says StartDoc was called.
  steps.startDocSucceeded = steps.startDocCalled && result.startDocResult;
  steps.startDocError = result.startDocError;
  steps.bytesWritten = result.bytesAccepted;
  steps.writeCalls = result.writeCalls;
  steps.writeFailures = result.writeFailures;
  steps.writeError = result.writeLastError;
  steps.deleteSent = job.deleteSent;
  steps.deleteError = job.deleteError;
  steps.ended = result.ended;
  steps.status = result.status;
  return steps;
}

std::string UiStartText(const JobSteps& s) {
  if (!s.uiTried) return "not asked for (the monitor stopped before)";
  if (!s.uiStarted) return "no: " + Win32ErrorText(s.uiError);
  return "yes (pid " + std::to_string(s.uiProcessId) + ")";
}

std::string MutexesText(const JobSteps& s) {
  if (!s.uiStarted) return "not looked for";
  if (s.readyFound && s.cancelFound) return "both found after " + Milliseconds(s.mutexesFoundMs);
  // Names just the mutexes that are missing: with Ready found and Cancel not, only cancelName
  // appears, followed by the last failed open's error.
  std::string missing = !s.readyFound && !s.cancelFound
                            ? "neither " + hcy::Narrow(s.readyName) + " nor " + hcy::Narrow(s.cancelName)
                        : !s.readyFound ? hcy::Narrow(s.readyName)
                                        : hcy::Narrow(s.cancelName);
  return "not found after " + Milliseconds(s.searchMs) + ": " + missing + " (" + Win32ErrorText(s.mutexError) + ")";
}

std::string ReadyText(const JobSteps& s) {
  if (!(s.readyFound && s.cancelFound)) return "not waited for";
  if (!s.readyTaken) return "not taken: the program still holds it";
  return "taken after " + Milliseconds(s.readyTakenMs) +
         (s.readyAbandoned ? " (abandoned: the program had ended holding it)" : "");
}

std::string PipeText(const JobSteps& s) {
  if (!s.pipeTried) return "not opened";
  if (s.pipeConnected) return "connected at the first try";
  return "not connected (the monitor tries once): " + Win32ErrorText(s.pipeError);
}

std::string PipeServerText(const JobSteps& s) {
  if (!s.pipeConnected) return "none";
  std::string text = AccountText(s.serverAccount);
  // A process id of 0 is left out of the text.
  if (s.serverProcessId != 0) text += ", pid " + std::to_string(s.serverProcessId);
  // Reached only with the pipe connected, so a denied StartDoc is put down to the server's account
  // and not to the opening of the pipe.
  if (!s.startDocSucceeded && s.startDocError == ERROR_ACCESS_DENIED) text += "; the monitor refused it";
  return text;
}

std::string CancelCheckText(const JobSteps& s) {
  if (!s.cancelChecked) return "not made";
  // A timeout is the good answer here: the program still holds the mutex. Getting it means that
  // the program let go, which the monitor takes as a cancel.
  switch (s.cancelResult) {
    case WAIT_TIMEOUT:
      return "held";
    case WAIT_OBJECT_0:
      return "not held: the monitor cancelled the job";
    case WAIT_ABANDONED:
      return "abandoned: the program had ended holding it";
    default:
      return "the wait failed";
  }
}

std::string BytesText(const JobSteps& s) {
  std::string text = std::to_string(s.bytesWritten) + " of " + std::to_string(s.bytesTotal) + " in " +
                     std::to_string(s.writeCalls) + " WritePort calls";
  if (s.writeFailures > 0) text += ", " + std::to_string(s.writeFailures) + " failed: " + Win32ErrorText(s.writeError);
  // Neither sent nor failed means that the job ended before the delete point, as with a plan to
  // delete after WritePort 3 and only 2 calls made.
  if (s.deleteAfterWrite != 0 && !s.deleteSent && s.deleteError == 0) {
    text += "; to be deleted after WritePort " + std::to_string(s.deleteAfterWrite) + ", not reached";
  } else if (s.deleteAfterWrite != 0) {
    text += s.deleteSent ? "; deleted after WritePort " + std::to_string(s.deleteAfterWrite)
                         : "; not deleted: " + Win32ErrorText(s.deleteError);
  }
  return text;
}

std::string EndingText(const JobSteps& s) {
  if (!s.endDocReached) return "not reached";
  // kNone also gets "trailer" here, but it returns below before the word is used.
  const char* what = s.ending == JobEnding::kCancelMarker ? "cancel marker" : "trailer";
  if (s.ending == JobEnding::kNone) {
    return s.endingError != 0 ? "nothing sent: " + Win32ErrorText(s.endingError) : "nothing sent";
  }
  if (s.endingSent) return std::string(what) + " sent (" + std::to_string(s.endingBytes) + " bytes)";
  return std::string(what) + " not sent: " + Win32ErrorText(s.endingError);
}

std::string ReadToEndText(const JobSteps& s) {
  if (!s.drainChecked) return "not known (the monitor did not close the pipe)";
  if (s.drained) return "yes, every byte written";
  return "no: the program closed its end before the monitor closed the pipe (" + Win32ErrorText(s.drainError) + ")";
}

std::string OutcomeText(const JobSteps& s) {
  // The order of these tests decides which cause is shown: a timeout hides a failed StartDoc, and
  // a status with both deleting and error bits reads as deleted.
  if (s.timedOut) {
    // The cast drops the fraction, so a limit of 2.5 is shown as 2 s.
    return "not ended within " + std::to_string(static_cast<long long>(s.timeoutSeconds)) + " s; check-ui cancelled it";
  }
  // startDocCalled is tested as well, so that a job whose StartDoc was never called is not blamed
  // on the monitor with an error of 0.
  if (s.startDocCalled && !s.startDocSucceeded) {
    return "not started by the monitor: " + Win32ErrorText(s.startDocError);
  }
  if ((s.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0) return "deleted (" + JobStatusText(s.status) + ")";
  if ((s.status & JOB_STATUS_ERROR) != 0) return "failed (" + JobStatusText(s.status) + ")";
  return "completed (" + JobStatusText(s.status) + ")";
}

}  // namespace hcy::cli
