// halcyra print: spools a file as a print job on a printer through the spooler's client
// API, waits until the job has ended and the UI program has filed it, and checks that the
// filed data.prn holds exactly the file's bytes.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/account_access.h"
#include "cli/commands.h"
#include "cli/data_folder.h"
#include "cli/error_text.h"
#include "cli/filed_jobs.h"
#include "cli/help_text.h"
#include "cli/job_diagnostics.h"
#include "cli/running_spooler.h"
#include "cli/spooler_client.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kDefaultPrinter[] = "Halcyra";
constexpr unsigned long long kDefaultTimeoutSeconds = 60;
constexpr unsigned long long kMaxTimeoutSeconds = 7 * 24 * 3600;
// Files at least this large show their progress on a terminal.
constexpr uintmax_t kProgressMinBytes = 1 << 20;
constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr auto kFilingPollInterval = std::chrono::milliseconds(100);
constexpr size_t kSpoolChunkBytes = 1 << 16;

// The help's lines for what halcyra.exe lacks: a job there runs as the account that prints
// it, and only the Linux spooler host tells how many bytes the monitor relayed.
#if defined(_WIN32)
constexpr char kUserUsage[] = "";
constexpr char kUserOption[] = "";
constexpr char kBytesRelayed[] = "";
#else
constexpr char kUserUsage[] = "[--user NAME] ";
constexpr char kUserOption[] =
    "  --user NAME        run the job, and so the UI program, as this account (needs root)\n";
constexpr char kBytesRelayed[] = "the bytes relayed, ";
#endif

void PrintPrintUsage() {
  printf(
      "Usage: halcyra %sprint FILE [--printer NAME] [--document NAME] [--pages N]\n"
      "                          %s%s[--timeout SECONDS]\n"
      "\n"
      "Prints FILE through the Halcyra monitor: spools it as a job on the printer, waits until\n"
      "the job has ended and the UI program has filed it under\n"
      "C:\\ProgramData\\Corvantis\\Halcyra\\Jobs, and reports the job id, %sthe\n"
      "outcome and the job's folder. Exit status 0 only when the job completed and its filed\n"
      "data.prn holds exactly the bytes of FILE. On a terminal, a file of 1 MiB or more shows\n"
      "its progress on standard error.\n"
      "\n"
      "Options:\n"
      "  --printer NAME     the printer (default: Halcyra)\n"
      "  --document NAME    the document name (default: the file's name)\n"
      "  --pages N          the page count the job reports (default: 1)\n"
      "%s"
      "  --timeout SECONDS  how long to wait for the job to end and be filed (default: 60)\n"
      "%s"
      "  -h, --help         show this help\n",
      kRootUsage, kRootUsageBlank, kUserUsage, kBytesRelayed, kUserOption, RootOptionLine(21).c_str());
}

struct PrintOptions {
  std::string file;
  std::string printer = kDefaultPrinter;
  std::optional<std::string> document;
  DWORD pages = 1;
  std::optional<std::string> user;
  unsigned long long timeoutSeconds = kDefaultTimeoutSeconds;
};

PrintOptions ParsePrintOptions(Context& context, const std::vector<std::string>& args, bool* help) {
  PrintOptions options;
  bool haveFile = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelp(arg)) {
      *help = true;
      return options;
    }
    std::string value;
    if (TakeValue(args, &i, "--root", "print", &context.root)) continue;
    if (TakeValue(args, &i, "--printer", "print", &options.printer)) {
      if (options.printer.empty()) throw UsageError("the printer name is empty", "print");
      RequireUtf8(options.printer, "the printer name", "print");
      continue;
    }
    if (TakeValue(args, &i, "--document", "print", &value)) {
      RequireUtf8(value, "the document name", "print");
      options.document = value;
      continue;
    }
    if (TakeValue(args, &i, "--pages", "print", &value)) {
      unsigned long long pages = 0;
      if (!ParseUnsigned(value, 0xFFFFFFFFull, false, &pages)) {
        throw UsageError("invalid page count '" + value + "' (use 0 to 4294967295)", "print");
      }
      options.pages = static_cast<DWORD>(pages);
      continue;
    }
    if (TakeValue(args, &i, "--user", "print", &value)) {
      if (value.empty()) throw UsageError("the user name is empty", "print");
      RequireUtf8(value, "the user name", "print");
      options.user = value;
      continue;
    }
    if (TakeValue(args, &i, "--timeout", "print", &value)) {
      if (!ParseUnsigned(value, kMaxTimeoutSeconds, false, &options.timeoutSeconds) || options.timeoutSeconds == 0) {
        throw UsageError(
            "invalid timeout '" + value + "' (use 1 to " + std::to_string(kMaxTimeoutSeconds) + " seconds)", "print");
      }
      continue;
    }
    if (!arg.empty() && arg[0] == '-') throw UsageError("unexpected argument '" + arg + "'", "print");
    if (haveFile) throw UsageError("more than one file given ('" + options.file + "' and '" + arg + "')", "print");
    options.file = arg;
    haveFile = true;
  }
  if (!haveFile) throw UsageError("no file given", "print");
  if (options.user) {
    if (std::string refusal = ActingAsOthersRefusal(); !refusal.empty()) throw UsageError(refusal, "print");
  }
  return options;
}

// Opens the file for reading with the rights of the job's account (this process's own
// without `account`) and returns its size; CommandError unless it is a regular file that
// account can read. The open stream is read later without the account's rights.
uintmax_t OpenPrintableFile(const std::string& file, const Account* account, std::ifstream* stream) {
  std::optional<ActingAs> acting;
  if (account) acting.emplace(*account);
  const std::string who = account ? "the account \"" + account->name() + "\" " : "";
  std::error_code error;
  fs::file_status status = fs::status(file, error);
  if (error)
    throw CommandError("cannot print " + file + ": " + (account ? who + "cannot reach it: " : "") + error.message());
  if (!fs::is_regular_file(status)) throw CommandError("cannot print " + file + ": not a regular file");
  stream->open(file, std::ios::binary);
  if (!*stream) throw CommandError("cannot print " + file + ": " + (account ? who : "") + "cannot open it for reading");
  uintmax_t size = fs::file_size(file, error);
  if (error) throw CommandError("cannot print " + file + ": " + error.message());
  return size;
}

// A line on a terminal's standard error, rewritten in place, while a large job is spooled
// and relayed; nothing at all when standard error is no terminal, so that scripts see the
// same output whatever the job's size.
class Progress {
 public:
  Progress(DWORD jobId, uintmax_t total) : jobId_(jobId), total_(total) {
    shown_ = isatty(STDERR_FILENO) && total >= kProgressMinBytes;
  }
  ~Progress() { Finish(); }
  void Spooled(ULONGLONG bytes) {
    if (!shown_) return;
    Show("spooling job " + std::to_string(jobId_) + ": " + std::to_string(bytes) + " of " + std::to_string(total_) +
         " bytes");
  }
  void Printing(const JOB_INFO_2W& job) {
    if (!shown_) return;
    Show("printing job " + std::to_string(jobId_) + ": " + JobStatusText(job.Status) + ", page " +
         std::to_string(job.PagesPrinted) + " of " + std::to_string(job.TotalPages) + ", " + std::to_string(job.Size) +
         " bytes");
  }
  void Finish() {
    if (!shown_) return;
    if (!pending_.empty()) Write(pending_);
    if (!last_.empty()) fprintf(stderr, "\n");
    shown_ = false;
  }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(100);

  // Shows `line` at most every kInterval; a line held back is shown by Finish.
  void Show(const std::string& line) {
    if (line == last_) return;
    pending_ = line;
    if (Clock::now() - shownAt_ < kInterval) return;
    Write(line);
  }
  void Write(const std::string& line) {
    // Blanks clear what is left of a longer line before.
    std::string blanks(last_.size() > line.size() ? last_.size() - line.size() : 0, ' ');
    fprintf(stderr, "\r%s%s", line.c_str(), blanks.c_str());
    fflush(stderr);
    last_ = line;
    pending_.clear();
    shownAt_ = Clock::now();
  }
  DWORD jobId_;
  uintmax_t total_;
  bool shown_ = false;
  std::string last_;
  std::string pending_;
  Clock::time_point shownAt_{};
};

std::string OpenFailure(DWORD error, const PrintOptions& options) {
  if (error == ERROR_INVALID_PRINTER_NAME) {
    return "no printer \"" + options.printer + "\": " + Win32ErrorText(error) +
           "; 'halcyra printers' lists them ('halcyra setup' adds \"Halcyra\")";
  }
  return "cannot open printer \"" + options.printer + "\": " + Win32ErrorText(error);
}

// How the filed data differs from the printed file: nullopt when it holds the same bytes.
// The sizes are compared first, then the contents in a streaming read.
std::optional<std::string> FirstDifference(const std::string& expected, const std::string& actual) {
  std::error_code error;
  uintmax_t expectedSize = fs::file_size(expected, error);
  if (error) return "cannot read " + expected + ": " + error.message();
  uintmax_t actualSize = fs::file_size(actual, error);
  if (error) return "cannot read " + actual + ": " + error.message();
  if (expectedSize != actualSize) {
    return "it has " + std::to_string(actualSize) + " bytes instead of " + std::to_string(expectedSize);
  }
  std::ifstream a(expected, std::ios::binary);
  std::ifstream b(actual, std::ios::binary);
  if (!a) return "cannot read " + expected;
  if (!b) return "cannot read " + actual;
  std::vector<char> left(1 << 16);
  std::vector<char> right(1 << 16);
  unsigned long long offset = 0;
  for (;;) {
    a.read(left.data(), static_cast<std::streamsize>(left.size()));
    b.read(right.data(), static_cast<std::streamsize>(right.size()));
    std::streamsize gotA = a.gcount();
    std::streamsize gotB = b.gcount();
    std::streamsize common = std::min(gotA, gotB);
    for (std::streamsize i = 0; i < common; ++i) {
      if (left[static_cast<size_t>(i)] != right[static_cast<size_t>(i)]) {
        return "it differs at byte " + std::to_string(offset + static_cast<unsigned long long>(i));
      }
    }
    if (gotA != gotB) {
      return "it changed while being compared, at byte " +
             std::to_string(offset + static_cast<unsigned long long>(common));
    }
    if (gotA == 0) return std::nullopt;
    offset += static_cast<unsigned long long>(gotA);
  }
}

// Spools the file as a job on the printer: StartDocPrinterW as the job's account, so the
// job is that account's, then the file's bytes through WritePrinter and EndDocPrinter,
// which queues the job on its port. Prints what was spooled; returns the job's id.
DWORD SpoolPrintJob(const PrintOptions& options, HANDLE printer, const Account* account, std::ifstream& file,
                    const std::string& document, uintmax_t size) {
  hcy::WideString documentName = hcy::Wide(document);
  hcy::WideString datatype = SPOOLER_RAW_DATATYPE;
  DOC_INFO_1W info = {documentName.data(), nullptr, datatype.data()};
  DWORD jobId = 0;
  {
    std::optional<ActingAs> acting;
    if (account) acting.emplace(*account);
    jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  }
  if (jobId == 0) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_STATE) {
      throw CommandError("printer \"" + options.printer +
                         "\" takes no new job: " + Win32ErrorText(error, "it is being deleted"));
    }
    throw CommandError("cannot start a job on printer \"" + options.printer + "\": " + Win32ErrorText(error));
  }
  // Anything that goes wrong from here on deletes the half-spooled job.
  auto fail = [&](const std::string& message) -> CommandError {
    AbortPrinter(printer);
    return CommandError(message);
  };
  Progress progress(jobId, size);
  // The page count the job reports: the data lies on the first page.
  if (options.pages > 0 && !StartPagePrinter(printer)) {
    throw fail("cannot spool " + options.file + ": " + Win32ErrorText(GetLastError()));
  }
  std::vector<char> buffer(kSpoolChunkBytes);
  ULONGLONG spooled = 0;
  for (;;) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = file.gcount();
    if (got > 0) {
      DWORD written = 0;
      if (!WritePrinter(printer, buffer.data(), static_cast<DWORD>(got), &written) ||
          written != static_cast<DWORD>(got)) {
        DWORD error = GetLastError();
        throw fail("cannot spool " + options.file + " as job " + std::to_string(jobId) + ": " +
                   Win32ErrorText(error ? error : ERROR_WRITE_FAULT));
      }
      spooled += static_cast<ULONGLONG>(got);
      progress.Spooled(spooled);
    }
    if (!file) break;
  }
  if (!file.eof()) throw fail("cannot read " + options.file + " after " + std::to_string(spooled) + " bytes");
  for (DWORD page = 0; page < options.pages; ++page) {
    if ((page > 0 && !StartPagePrinter(printer)) || !EndPagePrinter(printer)) {
      throw fail("cannot spool " + options.file + ": " + Win32ErrorText(GetLastError()));
    }
  }
  if (!EndDocPrinter(printer)) {
    throw fail("cannot queue job " + std::to_string(jobId) + ": " + Win32ErrorText(GetLastError()));
  }
  progress.Finish();
  printf("job: %u\nprinter: %s\ndocument: %s\npages: %u\nbytes: %llu\n", static_cast<unsigned>(jobId),
         options.printer.c_str(), document.c_str(), static_cast<unsigned>(options.pages),
         static_cast<unsigned long long>(spooled));
  fflush(stdout);
  return jobId;
}

// The job's record, or nullopt once the spooler no longer knows it: it has ended.
// CommandError for any other answer.
std::optional<JOB_INFO_2W> ReadJob(HANDLE printer, DWORD jobId, std::vector<BYTE>* buffer) {
  std::optional<JOB_INFO_2W> job;
  if (!ReadJobRecord(printer, jobId, buffer, &job)) {
    throw CommandError("cannot follow job " + std::to_string(jobId) + ": " + Win32ErrorText(GetLastError()));
  }
  return job;
}

// Waits until the job has ended, asking the spooler at a short interval, and reports what
// this process's spooler host saw of its run. A job that has not ended by the deadline is
// cancelled and the spooler abandoned, so the command ends within its bound.
void WaitForJobEnd(RunningSpooler& spooler, HANDLE printer, const PrintOptions& options, DWORD jobId, uintmax_t size,
                   Clock::time_point deadline) {
  Progress progress(jobId, size);
  std::vector<BYTE> buffer;
  while (std::optional<JOB_INFO_2W> job = ReadJob(printer, jobId, &buffer)) {
    progress.Printing(*job);
    if (Clock::now() >= deadline) {
      progress.Finish();
      SetJobW(printer, jobId, 0, nullptr, JOB_CONTROL_CANCEL);  // best effort: it may end meanwhile
      spooler.Abandon();
      throw CommandError("job " + std::to_string(jobId) + " has not ended within " +
                         std::to_string(options.timeoutSeconds) +
                         " s and was cancelled; see 'halcyra log' and 'halcyra log --ui'");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  progress.Finish();
  std::optional<JobRunDiagnostics> run = HostJobDiagnostics(jobId);
  if (!run) return;
  printf("relayed: %llu\n", static_cast<unsigned long long>(run->bytesRelayed));
  fflush(stdout);
  if (run->engineError != ERROR_SUCCESS) {
    throw CommandError("the spooler could not run job " + std::to_string(jobId) +
                       " on its port: " + Win32ErrorText(run->engineError));
  }
  if (run->openPortFailed) {
    throw CommandError("the monitor could not open the port of printer \"" + options.printer + "\" for job " +
                       std::to_string(jobId) + ": " + Win32ErrorText(run->openPortError));
  }
  if (run->startDocFailed) {
    throw CommandError("the monitor could not start job " + std::to_string(jobId) + ": " +
                       Win32ErrorText(run->startDocError) + "; see 'halcyra log'");
  }
}

// Waits until the UI program has filed the job (its job.json is written last). A program
// that gave the job up, or ended without filing it, is reported as soon as that shows.
FiledJob WaitForFiling(const PrintOptions& options, DWORD jobId, Clock::time_point deadline) {
  for (;;) {
    FilingProgress progress = CheckFiling(jobId);
    if (progress.state == FilingState::kFiled && progress.job.outcome == "failed") {
      throw CommandError("the UI program ended without filing job " + std::to_string(jobId) + ": " +
                         progress.job.reason + "; see 'halcyra log --ui'");
    }
    if (progress.state == FilingState::kFiled) return progress.job;
    if (progress.state == FilingState::kAbandoned) {
      throw CommandError("the UI program ended without filing job " + std::to_string(jobId) +
                         ": it stopped before it could record why (" + progress.job.hostFolder +
                         " holds no job.json); see 'halcyra log --ui'");
    }
    if (Clock::now() >= deadline) {
      throw CommandError("the UI program has not filed job " + std::to_string(jobId) + " within " +
                         std::to_string(options.timeoutSeconds) + " s; see 'halcyra log' and 'halcyra log --ui'");
    }
    std::this_thread::sleep_for(kFilingPollInterval);
  }
}

}  // namespace

int RunPrint(Context& context, const std::vector<std::string>& args) {
  bool help = false;
  PrintOptions options = ParsePrintOptions(context, args, &help);
  if (help) {
    PrintPrintUsage();
    return 0;
  }
  UseExistingMachineRoot(context);
  // The account's token belongs to the machine root now in use.
  std::optional<Account> account;
  if (options.user) account.emplace(*options.user);
  std::ifstream file;
  uintmax_t size = OpenPrintableFile(options.file, account ? &*account : nullptr, &file);
  std::string hostFile = fs::absolute(options.file).lexically_normal().string();
  std::string document = options.document ? *options.document : fs::path(options.file).filename().string();
  if (account) CheckAccountReachesMachineRoot(*account);

  RunningSpooler spooler;
  RequireHalcyraMonitor();
  ReportUnloadedMonitors();
  PrinterHandle printer;
  if (!printer.Open(options.printer, PRINTER_ACCESS_USE)) throw CommandError(OpenFailure(GetLastError(), options));
  DWORD jobId = SpoolPrintJob(options, printer.get(), account ? &*account : nullptr, file, document, size);
  const auto deadline = Clock::now() + std::chrono::seconds(options.timeoutSeconds);
  WaitForJobEnd(spooler, printer.get(), options, jobId, size, deadline);
  FiledJob filed = WaitForFiling(options, jobId, deadline);
  printf("outcome: %s\nfiled: %s\nhost folder: %s\n", filed.outcome.c_str(), hcy::Narrow(filed.windowsFolder).c_str(),
         filed.hostFolder.c_str());

  if (filed.outcome != "completed") {
    throw CommandError("job " + std::to_string(jobId) + " was not completed: the UI program filed it as " +
                       filed.outcome);
  }
  std::optional<std::string> difference;
  {
    std::optional<ActingAs> acting;
    if (account) acting.emplace(*account);
    difference = FirstDifference(hostFile, filed.hostFolder + "/data.prn");
  }
  if (difference) {
    throw CommandError("the filed data.prn does not hold the bytes of " + options.file + ": " + *difference);
  }
  printf("data.prn: the %llu bytes of %s\n", static_cast<unsigned long long>(size), options.file.c_str());
  return 0;
}

}  // namespace hcy::cli
