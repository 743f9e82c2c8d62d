#include "ui/ui_program.h"

#include <stdio.h>

#include <string>

#include "ui/job_filing.h"
#include "ui/job_stream.h"
#include "ui/rendezvous.h"
#include "ui/ui_arguments.h"
#include "ui/ui_log.h"
#include "ui/ui_settings.h"
#include "ui/ui_text.h"

namespace zolui {
namespace {

const char kTag[] = "zolMonitorUI";

std::u16string Text(const std::string& text) { return Utf16FromUtf8(text); }

std::u16string ErrorDetail(DWORD error) { return Text("ErrorCode:" + std::to_string(error)); }

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

int Finish(const UiLog& log, int exitCode) {
  LogStep(log, kTag, "END", Text("ExitCode:" + std::to_string(exitCode)));
  return exitCode;
}

// Everything the program holds while it serves one job.
struct Session {
  UiLog log;
  JobMutexes mutexes;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  JobFiling filing;
};

void CloseSession(Session* session) {
  if (session->pipe != INVALID_HANDLE_VALUE) CloseHandle(session->pipe);
  session->pipe = INVALID_HANDLE_VALUE;
  AbandonJobFiling(&session->filing);
  CloseJobMutexes(&session->mutexes);
}

// Ends a job that cannot be received: Cancel is released before Ready, so the monitor
// cancels the job instead of sending it into nowhere.
int CancelAndFail(Session* session) {
  RequestCancel(&session->mutexes);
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
  std::u16string failedName;
  switch (CreateJobMutexes(arguments.readyName, arguments.cancelName, &session->mutexes, &error, &failedName)) {
    case MutexVerdict::Created:
      LogStep(log, std::string(kTag) + " : CreateMutex", "TRUE",
              u"Ready:" + Quoted(arguments.readyName) + u" Cancel:" + Quoted(arguments.cancelName));
      break;
    case MutexVerdict::AlreadyServed:
      LogStep(log, std::string(kTag) + " : CreateMutex", "EXISTS", u"MutexName:" + Quoted(failedName));
      return Finish(log, kExitAlreadyServed);
    case MutexVerdict::Failed:
      LogStep(log, std::string(kTag) + " : CreateMutex", "FALSE",
              u"MutexName:" + Quoted(failedName) + u", " + ErrorDetail(error));
      return Finish(log, kExitFailed);
  }

  session->pipe = CreateJobPipe(arguments.pipeName, &error);
  if (session->pipe == INVALID_HANDLE_VALUE) {
    LogStep(log, std::string(kTag) + " : CreateNamedPipe", "FALSE",
            u"PipeName:" + Quoted(arguments.pipeName) + u", " + ErrorDetail(error));
    return CancelAndFail(session);
  }
  LogStep(log, std::string(kTag) + " : CreateNamedPipe", "TRUE", u"PipeName:" + Quoted(arguments.pipeName));

  std::u16string dataFolder = ResolveDataFolder(arguments.dataFolder);
  error = BeginJobFiling(dataFolder, arguments.stamp, arguments.jobId, &session->filing);
  if (error != ERROR_SUCCESS) {
    LogStep(log, std::string(kTag) + " : JobFolder", "FALSE",
            u"Path:" + Quoted(JobFolderPath(dataFolder, arguments.stamp, arguments.jobId)) + u", " + ErrorDetail(error));
    return CancelAndFail(session);
  }

  if (!SignalReady(&session->mutexes)) {
    LogStep(log, std::string(kTag) + " : ReleaseMutex(Ready)", "FALSE", ErrorDetail(GetLastError()));
    return CancelAndFail(session);
  }

  DWORD timeoutMs = ConnectTimeoutMs();
  JobRecord record;
  record.jobId = arguments.jobId;
  switch (AwaitClient(session->pipe, arguments.pipeName, timeoutMs, &error)) {
    case ConnectVerdict::Connected: {
      LogStep(log, std::string(kTag) + " : ConnectNamedPipe", "TRUE", u"");
      StreamResult stream = Receive(session);
      if (stream.writeError != 0) {
        LogStep(log, std::string(kTag) + " : WriteFile", "FALSE",
                ErrorDetail(stream.writeError) + Text(" Bytes:" + std::to_string(stream.dataBytes)));
        CloseSession(session);
        return Finish(log, kExitFailed);
      }
      std::string received = "Bytes:" + std::to_string(stream.received);
      if (stream.readError != 0) {
        LogStep(log, std::string(kTag) + " : ReadFile", "FALSE", ErrorDetail(stream.readError) + Text(" " + received));
      } else {
        LogStep(log, std::string(kTag) + " : ReadFile", "TRUE", Text(received));
      }
      record.outcome = stream.ending.outcome;
      record.pages = stream.ending.pages;
      record.document = stream.ending.document;
      record.bytes = stream.dataBytes;
      break;
    }
    case ConnectVerdict::TimedOut:
      LogStep(log, std::string(kTag) + " : ConnectNamedPipe", "TIMEOUT",
              Text("Seconds:" + std::to_string(timeoutMs / 1000)));
      break;
    case ConnectVerdict::Failed:
      LogStep(log, std::string(kTag) + " : ConnectNamedPipe", "FALSE", ErrorDetail(error));
      break;
  }
  CloseHandle(session->pipe);
  session->pipe = INVALID_HANDLE_VALUE;

  std::u16string outcomeDetail = Text("Bytes:" + std::to_string(record.bytes));
  if (record.outcome == JobOutcome::Completed) {
    outcomeDetail += Text(" Pages:" + std::to_string(record.pages)) + u" Document:" + Quoted(record.document);
  }
  LogStep(log, std::string(kTag) + " : Outcome", OutcomeName(record.outcome), outcomeDetail);

  error = FinishJobFiling(&session->filing, record);
  if (error != ERROR_SUCCESS) {
    LogStep(log, std::string(kTag) + " : FileJob", "FALSE", u"Path:" + Quoted(session->filing.folder) + u", " +
                                                                  ErrorDetail(error));
    CloseSession(session);
    return Finish(log, kExitFailed);
  }
  LogStep(log, std::string(kTag) + " : FileJob", "TRUE", u"Path:" + Quoted(session->filing.folder));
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
  std::u16string given = verdict == ArgumentsVerdict::Valid ? arguments.dataFolder
                         : argc == 6                        ? std::u16string(argv[4])
                                                            : std::u16string();
  std::u16string dataFolder = ResolveDataFolder(given);
  if (!dataFolder.empty()) SHCreateDirectoryExW(nullptr, dataFolder.c_str(), nullptr);
  Session session;
  session.log = UiLogFor(dataFolder);
  if (verdict == ArgumentsVerdict::Invalid) {
    LogStep(session.log, kTag, "FALSE", Text("Arguments: " + problem));
    fprintf(stderr, "zolMonitorUI.exe: %s\n(run with --help for usage)\n", problem.c_str());
    return Finish(session.log, kExitBadArguments);
  }
  LogStep(session.log, kTag, "Start",
          Text("Job:" + std::to_string(arguments.jobId)) + u" Pipe:" + Quoted(arguments.pipeName));
  return ServeJob(arguments, &session);
}

}  // namespace zolui
