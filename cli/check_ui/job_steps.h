// What the monitor saw of one check job, read from its traced platform calls and the
// spooler's record of the run.
#pragma once

#include <string>

#include "cli/check_ui/account_id.h"
#include "cli/check_ui/observed_job.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {

enum class JobEnding { kNone, kTrailer, kCancelMarker };

struct JobSteps {
  std::string label;           // "test job", "cancel job"
  ULONGLONG bytesTotal = 0;    // the job's data
  DWORD deleteAfterWrite = 0;  // the plan's delete point; 0: none
  double timeoutSeconds = 0;
  bool timedOut = false;

  bool uiTried = false;  // the monitor asked for the program to start
  bool uiStarted = false;
  DWORD uiError = 0;
  DWORD uiProcessId = 0;
  hcy::WideString program;                          // the file the monitor started
  hcy::WideString pipeName, readyName, cancelName;  // from the program's command line

  bool readyFound = false;
  bool cancelFound = false;
  DWORD mutexError = 0;        // the last failed open's error
  double searchMs = 0;         // from the program's start to the last open
  double mutexesFoundMs = -1;  // from the program's start to both found

  bool readyTaken = false;
  bool readyAbandoned = false;  // the program had ended holding it
  double readyTakenMs = -1;     // from both found to Ready taken

  bool pipeTried = false;
  bool pipeConnected = false;
  DWORD pipeError = 0;
  DWORD serverProcessId = 0;
  AccountId serverAccount = UnknownAccount();

  bool cancelChecked = false;
  DWORD cancelResult = 0;  // the check's wait result

  bool startDocCalled = false;
  bool startDocSucceeded = false;
  DWORD startDocError = 0;
  ULONGLONG bytesWritten = 0;
  DWORD writeCalls = 0;
  DWORD writeFailures = 0;
  DWORD writeError = 0;
  bool deleteSent = false;
  DWORD deleteError = 0;

  bool endDocReached = false;
  JobEnding ending = JobEnding::kNone;  // what the monitor began to send at the end
  bool endingSent = false;              // every piece of it went through
  DWORD endingError = 0;
  ULONGLONG endingBytes = 0;
  bool drainChecked = false;  // the monitor closed the pipe
  bool drained = false;       // the program had read everything before the close
  DWORD drainError = 0;

  bool ended = false;
  DWORD status = 0;
};

JobSteps ReadJobSteps(const std::string& label, const CheckJobPlan& plan, const ObservedJob& job,
                      double timeoutSeconds);

// Texts of the steps, as the report shows them.
std::string UiStartText(const JobSteps& steps);
std::string MutexesText(const JobSteps& steps);
std::string ReadyText(const JobSteps& steps);
std::string PipeText(const JobSteps& steps);
std::string PipeServerText(const JobSteps& steps);
std::string CancelCheckText(const JobSteps& steps);
std::string BytesText(const JobSteps& steps);
std::string EndingText(const JobSteps& steps);
std::string ReadToEndText(const JobSteps& steps);
std::string OutcomeText(const JobSteps& steps);

}  // namespace hcy::cli
