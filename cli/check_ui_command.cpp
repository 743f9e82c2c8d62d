// halcyra check-ui PROGRAM: a UI program author's check against the monitor. It makes a
// machine of its own with PROGRAM as the UI program (Linux: a temporary machine root;
// Windows: a temporary spooler host folder, where a copy of halcyra.exe runs the check),
// hosts the spooler in this process, relays a test job and a job it deletes part-way into
// PROGRAM, and reports each step as the monitor saw it (from the monitor's platform calls,
// traced in this process, and the spooler's record of each run), then a verdict for each
// rule a UI program keeps.
#include <stdio.h>
#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/account_access.h"
#include "cli/check_ui/account_id.h"
#include "cli/check_ui/call_trace.h"
#include "cli/check_ui/check_machine.h"
#include "cli/check_ui/job_steps.h"
#include "cli/check_ui/observed_job.h"
#include "cli/check_ui/ui_rules.h"
#include "cli/commands.h"
#include "cli/data_folder.h"
#include "cli/running_spooler.h"
#if defined(_WIN32)
#include "cli/check_ui/temporary_host.h"
#include "cli/spooler_host_win.h"
#endif
#include "platform/platform_cxx.h"
#include "tooltext/json_string.h"

namespace hcy::cli {
namespace {

namespace fs = std::filesystem;

constexpr unsigned long long kDefaultTimeoutSeconds = 30;
constexpr unsigned long long kMaxTimeoutSeconds = 3600;
// The test job: a few hundred KiB holding every byte value, in the spooler's usual
// buffers; the deleted job: the same bytes in smaller buffers, deleted after the second.
constexpr size_t kJobBytes = 300 * 1024;
constexpr DWORD kTestPages = 3;
constexpr DWORD kDeletedJobBufferBytes = 16 * 1024;
constexpr DWORD kDeleteAfterWrite = 2;
// How long the programs the jobs started may take to end once their jobs have ended.
constexpr DWORD kProgramExitWaitMs = 1000;
// What a check takes beyond its two jobs' time-outs: starting and stopping the spooler, the
// set-up, the programs' end.
constexpr unsigned long long kCheckOverheadSeconds = 60;

// The parts of the help that differ: --user is Linux's alone (a job on Windows runs as the
// account that prints it), and the check's machine is a machine root there, a temporary
// spooler host folder on Windows.
#if defined(_WIN32)
constexpr char kUserUsage[] = "";
constexpr char kUserOption[] = "";
constexpr char kCheckMachineText[] =
    "Checks a UI program against the Halcyra monitor, with no spooler set up: makes a\n"
    "temporary spooler host folder in %TEMP% with copies of halcyra.exe, the host's\n"
    "winspool.drv and spoolss.dll (from the folder \"host\" beside halcyra.exe) and\n"
    "halcyramon.dll, and runs the check there; the system's spooler is not touched. PROGRAM\n"
    "is the UI program, run as the account that runs halcyra, from where it lies when it is\n"
    "named zolMonitorUI.exe, else as a copy of that name. Two jobs go into PROGRAM: a test job\n";
constexpr char kOtherProgramText[] =
    "If the monitor starts another program than PROGRAM (a UserSetting.xml in the product\n"
    "data folder names the UI program's folder), that is the result, and no rule is judged.\n";
#else
constexpr char kUserUsage[] = "[--user NAME] ";
constexpr char kUserOption[] = "  --user NAME        run the jobs, and so PROGRAM, as this account (needs root)\n";
constexpr char kCheckMachineText[] =
    "Checks a UI program against the Halcyra monitor, with no set-up machine root: makes a\n"
    "temporary machine root with PROGRAM as zolMonitorUI.exe (PROGRAM runs from where it\n"
    "lies), runs the spooler in this process and relays two jobs into PROGRAM: a test job\n";
constexpr char kOtherProgramText[] = "";
#endif

void PrintCheckUiUsage() {
  printf("Usage: halcyra check-ui PROGRAM %s[--timeout SECONDS] [--json]\n\n", kUserUsage);
  fputs(kCheckMachineText, stdout);
  printf(
      "of %zu bytes holding every byte value (%u pages), and a job that is deleted after its\n"
      "%u. WritePort, which must end with the cancel marker. For each job it reports what the\n"
      "monitor saw: the program started, its mutexes found, Ready taken, the pipe connected,\n"
      "the pipe server's account, the Cancel check, the bytes written, the trailer or cancel\n"
      "marker, the outcome. Then a verdict for each rule a UI program must keep.\n"
      "%s"
      "Exit status 0 when every rule passes, 1 when one fails or cannot be checked.\n"
      "\n"
      "Options:\n"
      "%s"
      "  --timeout SECONDS  how long each job may take (default: 30); a job still running\n"
      "                     then is cancelled and its rule fails\n"
      "  --json             one JSON object instead of the text\n"
      "  -h, --help         show this help\n",
      kJobBytes, static_cast<unsigned>(kTestPages), static_cast<unsigned>(kDeleteAfterWrite), kOtherProgramText,
      kUserOption);
}

struct CheckUiOptions {
  std::string program;
  std::optional<std::string> user;
  unsigned long long timeoutSeconds = kDefaultTimeoutSeconds;
  bool json = false;
};

CheckUiOptions ParseCheckUiOptions(const std::vector<std::string>& args, bool* help) {
  CheckUiOptions options;
  bool haveProgram = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelp(arg)) {
      *help = true;
      return options;
    }
    std::string value;
    if (arg == "--json") {
      options.json = true;
      continue;
    }
    if (TakeValue(args, &i, "--user", "check-ui", &value)) {
      if (value.empty()) throw UsageError("the user name is empty", "check-ui");
      RequireUtf8(value, "the user name", "check-ui");
      options.user = value;
      continue;
    }
    if (TakeValue(args, &i, "--timeout", "check-ui", &value)) {
      if (!ParseUnsigned(value, kMaxTimeoutSeconds, false, &options.timeoutSeconds) || options.timeoutSeconds == 0) {
        throw UsageError(
            "invalid timeout '" + value + "' (use 1 to " + std::to_string(kMaxTimeoutSeconds) + " seconds)",
            "check-ui");
      }
      continue;
    }
    if (!arg.empty() && arg[0] == '-') throw UsageError("unexpected argument '" + arg + "'", "check-ui");
    if (haveProgram) throw UsageError("more than one program given", "check-ui");
    options.program = arg;
    haveProgram = true;
  }
  if (!haveProgram) throw UsageError("no program given", "check-ui");
  if (options.user) {
    if (std::string refusal = ActingAsOthersRefusal(); !refusal.empty()) throw UsageError(refusal, "check-ui");
  }
  return options;
}

void RequireProgram(const std::string& program) {
  std::error_code error;
  fs::file_status status = fs::status(program, error);
  if (error) throw CommandError("cannot check " + program + ": " + error.message());
  if (!fs::is_regular_file(status)) throw CommandError("cannot check " + program + ": not a regular file");
#if !defined(_WIN32)
  if (access(program.c_str(), X_OK) != 0) throw CommandError("cannot check " + program + ": not executable");
#endif
}

std::vector<BYTE> JobData() {
  std::vector<BYTE> data(kJobBytes);
  // 131 is odd, so every run of 256 bytes holds each byte value once.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 131 + 7);
  return data;
}

// Waits a little for the programs the jobs started to end, then ends those still running:
// a program that keeps waiting for a job the check gave up on would otherwise outlive it.
void EndPrograms(const std::vector<JobSteps>& jobs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramExitWaitMs);
  for (const JobSteps& job : jobs) {
    if (job.uiProcessId == 0) continue;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, job.uiProcessId);
    if (process == nullptr) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(0, left.count()))) == WAIT_TIMEOUT) {
      TerminateProcess(process, 1);
    }
    CloseHandle(process);
  }
}

using StepText = std::string (*)(const JobSteps&);
struct StepLine {
  const char* label;
  const char* key;
  StepText text;
};

constexpr StepLine kStepLines[] = {
    {"UI program started", "uiProgramStarted", UiStartText},
    {"mutexes", "mutexes", MutexesText},
    {"Ready", "ready", ReadyText},
    {"pipe", "pipe", PipeText},
    {"pipe server's account", "pipeServer", PipeServerText},
    {"Cancel check", "cancelCheck", CancelCheckText},
    {"bytes written", "bytesWritten", BytesText},
    {"trailer / cancel marker", "ending", EndingText},
    {"read to the end", "readToEnd", ReadToEndText},
    {"outcome", "outcome", OutcomeText},
};

// The file the monitor started instead of the program under check, if it started another.
std::optional<hcy::WideString> OtherProgram(const std::vector<JobSteps>& jobs, const hcy::WideString& expected) {
  for (const JobSteps& job : jobs) {
    if (job.uiTried && !job.program.empty() && lstrcmpiW(job.program.c_str(), expected.c_str()) != 0) {
      return job.program;
    }
  }
  return std::nullopt;
}

std::string OtherProgramText(const hcy::WideString& started, const hcy::WideString& expected) {
  return "the monitor started " + hcy::Narrow(started) + ", not the program under check (" + hcy::Narrow(expected) +
         "): " + hcy::Narrow(JoinWindowsPath(DataFolderWindowsPath(), HCY_TEXT("UserSetting.xml"))) +
         " names the UI program's folder, which comes before InstallDir; move it aside to check the program";
}

void PrintText(const CheckUiOptions& options, const AccountId& user, const std::vector<JobSteps>& jobs,
               const std::vector<RuleVerdict>& rules, bool passed) {
  printf("program: %s\nuser: %s\n", options.program.c_str(), AccountText(user).c_str());
  for (const JobSteps& job : jobs) {
    printf("\n%s:\n", job.label.c_str());
    for (const StepLine& line : kStepLines) printf("  %-24s %s\n", line.label, line.text(job).c_str());
  }
  printf("\nrules:\n");
  for (const RuleVerdict& rule : rules) {
    printf("  %-12s %s\n", VerdictText(rule.verdict), rule.rule.c_str());
    if (!rule.reason.empty()) printf("  %-12s   %s\n", "", rule.reason.c_str());
  }
  printf("\nverdict: %s\n", passed ? "pass" : "FAIL");
}

void PrintJson(const CheckUiOptions& options, const AccountId& user, const std::vector<JobSteps>& jobs,
               const std::vector<RuleVerdict>& rules, bool passed) {
  std::string out =
      "{\"program\":" + JsonString(options.program) + ",\"user\":" + JsonString(AccountText(user)) + ",\"jobs\":[";
  for (size_t i = 0; i < jobs.size(); ++i) {
    const JobSteps& job = jobs[i];
    out += std::string(i ? "," : "") + "{\"job\":" + JsonString(job.label) +
           ",\"bytesTotal\":" + std::to_string(job.bytesTotal) +
           ",\"bytesWritten\":" + std::to_string(job.bytesWritten);
    for (const StepLine& line : kStepLines) out += ",\"" + std::string(line.key) + "\":" + JsonString(line.text(job));
    out += "}";
  }
  out += "],\"rules\":[";
  for (size_t i = 0; i < rules.size(); ++i) {
    out += std::string(i ? "," : "") + "{\"rule\":" + JsonString(rules[i].rule) +
           ",\"verdict\":" + JsonString(VerdictText(rules[i].verdict)) + ",\"reason\":" + JsonString(rules[i].reason) +
           "}";
  }
  out += std::string("],\"passed\":") + (passed ? "true" : "false") + "}\n";
  fputs(out.c_str(), stdout);
}

// The check's result when the monitor ran another program: said instead of judged.
void PrintOtherProgram(const CheckUiOptions& options, const AccountId& user, const std::string& reason) {
  if (options.json) {
    fputs(("{\"program\":" + JsonString(options.program) + ",\"user\":" + JsonString(AccountText(user)) +
           ",\"otherProgram\":" + JsonString(reason) + ",\"passed\":false}\n")
              .c_str(),
          stdout);
    return;
  }
  printf("program: %s\nuser: %s\n\n%s\n\nverdict: not checked\n", options.program.c_str(), AccountText(user).c_str(),
         reason.c_str());
}

}  // namespace

int RunCheckUi(Context&, const std::vector<std::string>& args) {
  bool help = false;
  CheckUiOptions options = ParseCheckUiOptions(args, &help);
  if (help) {
    PrintCheckUiUsage();
    return 0;
  }
  RequireProgram(options.program);
#if defined(_WIN32)
  // The process drives the system's spooler: the check runs in a host of its own.
  if (!ProjectSpoolerHost()) {
    return RunCheckUiInTemporaryHost(args, 2 * options.timeoutSeconds + kCheckOverheadSeconds);
  }
#endif
  CheckMachine machine(options.program, options.user.has_value());
  // The account's token belongs to the machine root now in use.
  std::optional<Account> account;
  AccountId user = options.user ? UnknownAccount() : OwnAccount();
#if !defined(_WIN32)
  if (options.user) {
    account.emplace(*options.user);
    machine.RequireReachableBy(*account);
    if (const passwd* entry = getpwnam(options.user->c_str())) user = entry->pw_uid;
  }
#endif

  std::vector<JobSteps> jobs;
  {
    RunningSpooler spooler;
    RequireHalcyraMonitor();
    if (ReportUnloadedMonitors()) throw CommandError("the spooler could not load the monitor");
    InterposeMonitorCalls();
    machine.AddPrinters();
    CheckJobPlan test;
    test.printer = kCheckTestPrinter;
    test.document = HCY_TEXT("check-ui test job");
    test.data = JobData();
    test.pages = kTestPages;
    CheckJobPlan deleted = test;
    deleted.printer = kCheckCancelPrinter;
    deleted.document = HCY_TEXT("check-ui deleted job");
    deleted.bufferBytes = kDeletedJobBufferBytes;
    deleted.deleteAfterWrite = kDeleteAfterWrite;
    if (options.user) test.user = deleted.user = hcy::Wide(*options.user);

    const std::chrono::seconds timeout(options.timeoutSeconds);
    const double seconds = static_cast<double>(options.timeoutSeconds);
    bool gaveUp = false;
    for (const auto& [label, plan] : {std::pair{"test job", &test}, std::pair{"deleted job", &deleted}}) {
      ObservedJob observed = ObserveJob(*plan, timeout);
      gaveUp = gaveUp || observed.timedOut;
      jobs.push_back(ReadJobSteps(label, *plan, observed, seconds));
    }
    // A job given up on may still be inside the monitor: stopping would wait for it.
    if (gaveUp) spooler.Abandon();
    EndPrograms(jobs);
  }

  if (std::optional<hcy::WideString> other = OtherProgram(jobs, machine.expectedProgram())) {
    PrintOtherProgram(options, user, OtherProgramText(*other, machine.expectedProgram()));
    return 1;
  }
  std::vector<RuleVerdict> rules = JudgeRules(jobs, user);
  bool passed = true;
  for (const RuleVerdict& rule : rules) passed = passed && rule.verdict == Verdict::kPass;
  if (options.json) {
    PrintJson(options, user, jobs, rules, passed);
  } else {
    PrintText(options, user, jobs, rules, passed);
  }
  return passed ? 0 : 1;
}

}  // namespace hcy::cli
