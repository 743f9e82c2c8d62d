#include "ui/ui_program.h"

#include <stdio.h>

#include <string>

#include "platform/platform_cxx.h"
#include "ui/cups_job.h"
#include "ui/job_filing.h"
#include "ui/job_stream.h"
#include "ui/rendezvous.h"
#include "ui/ui_arguments.h"
#include "ui/ui_log.h"
#include "ui/ui_settings.h"

namespace hcy::ui {
namespace {

const char kTag[] = "zolMonitorUI";

WideText ErrorDetail(DWORD error) { return Wide("ErrorCode:" + std::to_string(error)); }

WideText Quoted(const WideText& text) { return HCY_TEXT("\"") + text + HCY_TEXT("\""); }

int Finish(const UiLog& log, int exitCode) {
  LogStep(log, kTag, "END", Wide("ExitCode:" + std::to_string(exitCode)));
  return exitCode;
}

// Everything the program holds while it serves one job.
struct Session {
  UiLog log;
  JobMutexes mutexes;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  JobFiling filing;
  DWORD jobId = 0;
};

// Gives the job up: nothing of it stays filed but a record of `reason`.
void GiveUp(Session* session, const std::string& reason) {
  DWORD error = FailJobFiling(&session->filing, session->jobId, reason);
  LogStep(session->log, std::string(kTag) + " : GiveUp", error == ERROR_SUCCESS ? "TRUE" : "FALSE",
          Wide(reason) + (error == ERROR_SUCCESS ? WideText() : HCY_TEXT(", Record:") + ErrorDetail(error)));
}

void CloseSession(Session* session) {
  if (session->pipe != INVALID_HANDLE_VALUE) CloseHandle(session->pipe);
  session->pipe = INVALID_HANDLE_VALUE;
  // Any path that gets here still filing has already said why; this is the
  // safety net.
  FailJobFiling(&session->filing, session->jobId, "the program ended before it could file the job");
  CloseJobMutexes(&session->mutexes);
}

constexpr DWORD kHandOverSliceMs = 20;

// The monitor sees a cancel request only through mutexes it has opened, and it opens them
// before it takes Ready: a program that closed them at once would leave the monitor
// looking for mutexes that are gone until its deadline. So after the request the program
// keeps its handles until the monitor has opened the pipe (with a pipe) or holds Ready
// (without one), ConnectTimeoutMs at most. Returns what the wait ended in.
const char* AwaitCancelHandOver(const UiArguments& arguments, Session* session) {
  // Ready still owned here means it could not be released: the monitor gets it only as
  // an abandoned mutex, when this program ends.
  if (session->mutexes.readyOwned) return "READY-HELD";
  DWORD timeoutMs = ConnectTimeoutMs();
  if (session->pipe != INVALID_HANDLE_VALUE) {
    DWORD error = 0;
    switch (AwaitClient(session->pipe, arguments.pipeName, timeoutMs, &error)) {
      case ConnectVerdict::Connected:
        return "TRUE";
      case ConnectVerdict::TimedOut:
        return "TIMEOUT";
      case ConnectVerdict::PeerGone:
        return "GONE";
      case ConnectVerdict::Failed:
        return "FALSE";
    }
  }
  // Taking Ready back for a moment tells whether anyone else holds it yet.
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    DWORD wait = WaitForSingleObject(session->mutexes.ready, 0);
    if (wait == WAIT_TIMEOUT) return "TRUE";
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return "FALSE";
    ReleaseMutex(session->mutexes.ready);
    if (GetTickCount64() >= deadline) return "TIMEOUT";
    Sleep(kHandOverSliceMs);
  }
}

// Ends a job that cannot be received: Cancel is released before Ready, so the monitor
// cancels the job instead of sending it into nowhere.
int CancelAndFail(const UiArguments& arguments, Session* session) {
  RequestCancel(&session->mutexes);
  LogStep(session->log, std::string(kTag) + " : CancelHandOver", AwaitCancelHandOver(arguments, session), HCY_TEXT(""));
  CloseSession(session);
  return Finish(session->log, kExitFailed);
}

StreamResult Receive(Session* session) {
  HANDLE pipe = session->pipe;
  JobFiling* filing = &session->filing;
  StreamReader read = [pipe](BYTE* into, DWORD room, DWORD* got) {
    return ReadFile(pipe, into, room, got, nullptr);
  };
  DataWriter write = [filing](const BYTE* bytes, DWORD count) { return AppendJobData(filing, bytes, count); };
  return ReceiveJobStream(read, write);
}

int ServeJob(const UiArguments& arguments, Session* session) {
  const UiLog& log = session->log;
  DWORD error = 0;
  WideText failedName;
  switch (CreateJobMutexes(arguments.readyName, arguments.cancelName, &session->mutexes, &error, &failedName)) {
    case MutexVerdict::Created:
      LogStep(log, std::string(kTag) + " : CreateMutex", "TRUE",
              HCY_TEXT("Ready:") + Quoted(arguments.readyName) + HCY_TEXT(" Cancel:") + Quoted(arguments.cancelName));
      break;
    case MutexVerdict::AlreadyServed:
      LogStep(log, std::string(kTag) + " : CreateMutex", "EXISTS", HCY_TEXT("MutexName:") + Quoted(failedName));
      return Finish(log, kExitAlreadyServed);
    case MutexVerdict::Failed:
      LogStep(log, std::string(kTag) + " : CreateMutex", "FALSE",
              HCY_TEXT("MutexName:") + Quoted(failedName) + HCY_TEXT(", ") + ErrorDetail(error));
      return Finish(log, kExitFailed);
  }

  session->pipe = CreateJobPipe(arguments.pipeName, &error);
  if (session->pipe == INVALID_HANDLE_VALUE) {
    LogStep(log, std::string(kTag) + " : CreateNamedPipe", "FALSE",
            HCY_TEXT("PipeName:") + Quoted(arguments.pipeName) + HCY_TEXT(", ") + ErrorDetail(error));
    return CancelAndFail(arguments, session);
  }
  LogStep(log, std::string(kTag) + " : CreateNamedPipe", "TRUE", HCY_TEXT("PipeName:") + Quoted(arguments.pipeName));

  WideText dataFolder = ResolveDataFolder(arguments.dataFolder);
  session->jobId = arguments.jobId;
  error = BeginJobFiling(dataFolder, arguments.stamp, arguments.jobId, &session->filing);
  session->filing.cups = CupsJobFromEnvironment();
  if (error != ERROR_SUCCESS) {
    LogStep(log, std::string(kTag) + " : JobFolder", "FALSE",
            HCY_TEXT("Path:") + Quoted(JobFolderPath(dataFolder, arguments.stamp, arguments.jobId)) + HCY_TEXT(", ") +
                ErrorDetail(error));
    return CancelAndFail(arguments, session);
  }

  if (!SignalReady(&session->mutexes)) {
    LogStep(log, std::string(kTag) + " : ReleaseMutex(Ready)", "FALSE", ErrorDetail(GetLastError()));
    return CancelAndFail(arguments, session);
  }

  DWORD timeoutMs = ConnectTimeoutMs();
  JobRecord record;
  record.jobId = arguments.jobId;
  const JobMutexes& mutexes = session->mutexes;
  switch (AwaitClient(session->pipe, arguments.pipeName, timeoutMs, &error,
                      [&mutexes] { return MonitorEndedHoldingReady(mutexes, 0); })) {
    case ConnectVerdict::Connected: {
      LogStep(log, std::string(kTag) + " : ConnectNamedPipe", "TRUE", HCY_TEXT(""));
      StreamResult stream = Receive(session);
      if (stream.writeError != 0) {
        LogStep(log, std::string(kTag) + " : WriteFile", "FALSE",
                ErrorDetail(stream.writeError) + Wide(" Bytes:" + std::to_string(stream.dataBytes)));
        GiveUp(session, "writing data.prn failed with error " + std::to_string(stream.writeError) + " after " +
                            std::to_string(stream.dataBytes) + " bytes");
        CloseSession(session);
        return Finish(log, kExitFailed);
      }
      std::string received = "Bytes:" + std::to_string(stream.received);
      if (stream.readError != 0) {
        LogStep(log, std::string(kTag) + " : ReadFile", "FALSE", ErrorDetail(stream.readError) + Wide(" " + received));
      } else {
        LogStep(log, std::string(kTag) + " : ReadFile", "TRUE", Wide(received));
      }
      record.outcome = stream.ending.outcome;
      record.pages = static_cast<uint32_t>(stream.ending.pages);
      record.document = stream.ending.document;
      record.bytes = stream.dataBytes;
      break;
    }
    case ConnectVerdict::TimedOut:
      LogStep(log, std::string(kTag) + " : ConnectNamedPipe", "TIMEOUT",
              Wide("Seconds:" + std::to_string(timeoutMs / 1000)));
      GiveUp(session, "the monitor did not connect within " + std::to_string(timeoutMs / 1000) + " s");
      CloseSession(session);
      return Finish(log, kExitFailed);
    case ConnectVerdict::PeerGone:
      LogStep(log, std::string(kTag) + " : ConnectNamedPipe", "GONE", HCY_TEXT("Ready:abandoned"));
      GiveUp(session, "the monitor ended before it connected");
      CloseSession(session);
      return Finish(log, kExitFailed);
    case ConnectVerdict::Failed:
      LogStep(log, std::string(kTag) + " : ConnectNamedPipe", "FALSE", ErrorDetail(error));
      GiveUp(session, "waiting for the monitor failed with error " + std::to_string(error));
      CloseSession(session);
      return Finish(log, kExitFailed);
  }
  CloseHandle(session->pipe);
  session->pipe = INVALID_HANDLE_VALUE;

  WideText outcomeDetail = Wide("Bytes:" + std::to_string(record.bytes));
  if (record.outcome == JobOutcome::Completed) {
    outcomeDetail += Wide(" Pages:" + std::to_string(record.pages)) + HCY_TEXT(" Document:") + Quoted(record.document);
  }
  LogStep(log, std::string(kTag) + " : Outcome", OutcomeName(record.outcome), outcomeDetail);

  error = FinishJobFiling(&session->filing, record);
  if (error != ERROR_SUCCESS) {
    LogStep(log, std::string(kTag) + " : FileJob", "FALSE",
            HCY_TEXT("Path:") + Quoted(session->filing.folder) + HCY_TEXT(", ") + ErrorDetail(error));
    GiveUp(session, "writing the job's record failed with error " + std::to_string(error));
    CloseSession(session);
    return Finish(log, kExitFailed);
  }
  LogStep(log, std::string(kTag) + " : FileJob", "TRUE", HCY_TEXT("Path:") + Quoted(session->filing.folder));
  CloseSession(session);
  return Finish(log, kExitFiled);
}

}  // namespace

int RunUiProgram(int argc, const LPWSTR* argv) {
  UiArguments arguments;
  std::string problem;
  ArgumentsVerdict verdict = ParseUiArguments(argc, argv, &arguments, &problem);
  if (verdict == ArgumentsVerdict::Help) {
    fputs(UiUsage(), stdout);
    return 0;
  }
  WideText given = verdict == ArgumentsVerdict::Valid ? arguments.dataFolder
                         : argc == 6                        ? WideText(argv[4])
                                                            : WideText();
  WideText dataFolder = ResolveDataFolder(given);
  if (!dataFolder.empty()) SHCreateDirectoryExW(nullptr, dataFolder.c_str(), nullptr);
  Session session;
  session.log = UiLogFor(dataFolder);
  if (!session.log.refusal.empty()) {
    fprintf(stderr,
            "zolMonitorUI.exe: not logging to a file: %s; the log follows on "
            "standard error\n",
            session.log.refusal.c_str());
  }
  if (verdict == ArgumentsVerdict::Invalid) {
    LogStep(session.log, kTag, "FALSE", Wide("Arguments: " + problem));
    fprintf(stderr, "zolMonitorUI.exe: %s\n(run with --help for usage)\n", problem.c_str());
    return Finish(session.log, kExitBadArguments);
  }
  LogStep(session.log, kTag, "Start",
          Wide("Job:" + std::to_string(arguments.jobId)) + HCY_TEXT(" Pipe:") + Quoted(arguments.pipeName));
  return ServeJob(arguments, &session);
}

}  // namespace hcy::ui
