// halcyra queue and cancel: the spooler's jobs of the machine root, whichever process
// spooled them, through the client API (EnumJobsW, SetJobW).
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/error_text.h"
#include "cli/help_text.h"
#include "cli/running_spooler.h"
#include "cli/spooler_client.h"
#include "cli/table.h"
#include "platform/platform_cxx.h"
#include "tooltext/json_string.h"

namespace hcy::cli {
namespace {

// Whose jobs are listed and what each shows: the machine root's spooler, or on Windows the
// system's, which has no CUPS jobs.
#if defined(_WIN32)
constexpr char kQueueListing[] =
    "Lists the jobs the system's spooler holds, whichever process spooled them, in queue\n"
    "order: id, printer, document, user, status (spooling, printing, paused, deleting, ...;\n"
    "queued when none), pages (printed/total), bytes spooled and, when a job has them, its\n"
    "parameters. A job that has ended is no longer listed: 'halcyra jobs' shows what the UI\n"
    "program filed.\n";
#else
constexpr char kQueueListing[] =
    "Lists the jobs the spooler holds on the machine root, whichever process spooled them,\n"
    "in queue order: id, printer, document, user, status (spooling, printing, paused,\n"
    "deleting, ...; queued when none), pages (printed/total), bytes spooled and, when a\n"
    "job has them, its parameters (a CUPS job shows cups-job-id=ID). A job that has ended\n"
    "is no longer listed: 'halcyra jobs' shows what the UI program filed.\n";
#endif

// RootOptionLine gets 18, the column where the other options' descriptions start, so that the line
// it adds can align with them.
void PrintQueueUsage() {
  printf(
      "Usage: halcyra %squeue [--printer NAME] [--json]\n"
      "\n"
      "%s"
      "\n"
      "Options:\n"
      "  --printer NAME  only the jobs of this printer\n"
      "  --json          a JSON array of the jobs\n"
      "%s"
      "  -h, --help      show this help\n",
      kRootUsage, kQueueListing, RootOptionLine(18).c_str());
}

// The descriptions start at column 15 here, hence the different number for RootOptionLine.
void PrintCancelUsage() {
  printf(
      "Usage: halcyra %scancel JOB\n"
      "\n"
      "Cancels job JOB (its id, as 'halcyra print' and 'halcyra queue' show it), whichever\n"
      "process spooled it: a job that is relaying ends with the UI program told it was\n"
      "cancelled. A job's own account may cancel it; another account's job needs an\n"
      "administrator%s.\n"
      "\n"
      "Options:\n"
      "%s"
      "  -h, --help   show this help\n",
      kRootUsage, kAdministratorIsRoot, RootOptionLine(15).c_str());
}

// The parameters column appears when a listed job has parameters.
void PrintQueueTable(const JOB_INFO_2W* jobs, DWORD count) {
  // A first pass settles whether the column exists before any row is built, so the heading and the
  // rows get the same number of cells.
  bool withParameters = false;
  for (DWORD i = 0; i < count; ++i) withParameters = withParameters || jobs[i].pParameters;
  std::vector<std::vector<std::string>> rows = {{"ID", "PRINTER", "DOCUMENT", "USER", "STATUS", "PAGES", "BYTES"}};
  if (withParameters) rows[0].push_back("PARAMETERS");
  for (DWORD i = 0; i < count; ++i) {
    const JOB_INFO_2W& job = jobs[i];
    // The cells follow the order of the heading. Pages are joined as printed/total, so a job with
    // 2 of 5 pages done shows 2/5.
    rows.push_back({std::to_string(job.JobId), TextOf(job.pPrinterName), TextOf(job.pDocument), TextOf(job.pUserName),
                    JobStatusText(job.Status), std::to_string(job.PagesPrinted) + "/" + std::to_string(job.TotalPages),
                    std::to_string(job.Size)});
    // Once the column exists each row gets this cell, even when the job's own pParameters is null.
    if (withParameters) rows.back().push_back(TextOf(job.pParameters));
  }
  PrintTable(rows);
}

// "parameters" is null for a job without them.
void PrintQueueJson(const JOB_INFO_2W* jobs, DWORD count) {
  // Each job after the first puts a comma before its line, and the closing bracket moves to a new
  // line only when there were jobs, so an empty queue prints [].
  printf("[");
  for (DWORD i = 0; i < count; ++i) {
    const JOB_INFO_2W& job = jobs[i];
    const std::string parameters = job.pParameters ? hcy::JsonString(TextOf(job.pParameters)) : "null";
    // The format has no quotes around the text values because JsonString supplies them, which lets
    // null appear bare. The casts make the numbers match %u, as DWORD is an unsigned long on
    // Windows.
    printf(
        "%s\n  {\"jobId\": %u, \"printer\": %s, \"document\": %s, \"user\": %s, \"status\": %s, "
        "\"statusBits\": %u, \"totalPages\": %u, \"pagesPrinted\": %u, \"bytes\": %u, \"parameters\": %s}",
        i ? "," : "", static_cast<unsigned>(job.JobId), hcy::JsonString(TextOf(job.pPrinterName)).c_str(),
        hcy::JsonString(TextOf(job.pDocument)).c_str(), hcy::JsonString(TextOf(job.pUserName)).c_str(),
        hcy::JsonString(JobStatusText(job.Status)).c_str(), static_cast<unsigned>(job.Status),
        static_cast<unsigned>(job.TotalPages), static_cast<unsigned>(job.PagesPrinted), static_cast<unsigned>(job.Size),
        parameters.c_str());
  }
  printf("%s]\n", count ? "\n" : "");
}

}  // namespace

// All arguments are read before the spooler starts, so a usage error starts nothing. They are
// taken in order: help after valid options still prints, but an unknown argument before it fails
// first.
int RunQueue(Context& context, const std::vector<std::string>& args) {
  bool json = false;
  std::string printerName;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintQueueUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "queue", &context.root)) continue;
    if (TakeValue(args, &i, "--printer", "queue", &printerName)) {
      // An empty name would open the server handle below and list the jobs of every printer, so it
      // is refused instead of widening the listing.
      if (printerName.empty()) throw UsageError("the printer name is empty", "queue");
      RequireUtf8(printerName, "the printer name", "queue");
      continue;
    }
    if (args[i] == "--json") {
      json = true;
      continue;
    }
    throw UsageError("unexpected argument '" + args[i] + "'", "queue");
  }
  UseExistingMachineRoot(context);

  // Declared before the handle, because locals are destroyed in reverse order: the handle goes
  // first, while the spooler still runs, also when an exception leaves the function.
  RunningSpooler spooler;
  // A server handle reaches the jobs of every printer.
  PrinterHandle handle;
  if (!handle.Open(printerName, 0)) {
    DWORD error = GetLastError();
    // The advice fits only when a name was given; the same error on the server handle falls
    // through to the general message.
    if (error == ERROR_INVALID_PRINTER_NAME && !printerName.empty()) {
      throw CommandError("no printer \"" + printerName + "\": " + Win32ErrorText(error) +
                         "; 'halcyra printers' lists them");
    }
    throw CommandError("cannot open the spooler: " + Win32ErrorText(error));
  }
  std::vector<BYTE> buffer;
  DWORD count = 0;
  bool listed = FetchRecords(
      [&](LPBYTE records, DWORD size, LPDWORD needed, LPDWORD returned) {
        // Start position 0 with the largest DWORD as the count asks for the whole queue. Level 2
        // selects JOB_INFO_2W and must match the cast below.
        return EnumJobsW(handle.get(), 0, 0xFFFFFFFFu, 2, records, size, needed, returned);
      },
      &buffer, &count);
  if (!listed) throw CommandError("cannot list the jobs: " + Win32ErrorText(GetLastError()));
  // The records' string pointers lead into this same buffer, so it must be neither resized nor
  // freed until printing is done.
  const auto* jobs = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
  // JSON is chosen before the empty check, so a script reading it gets an empty array and not the
  // words "No jobs."
  if (json) {
    PrintQueueJson(jobs, count);
  } else if (count == 0) {
    printf("No jobs.\n");
  } else {
    PrintQueueTable(jobs, count);
  }
  return 0;
}

// Checks the job id fully before it touches the machine root or the spooler, then sends one cancel
// command and turns the two expected failures into advice.
int RunCancel(Context& context, const std::vector<std::string>& args) {
  std::string jobText;
  bool haveJob = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintCancelUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "cancel", &context.root)) continue;
    // This also catches a negative number: -5 is reported as an unexpected argument, not as an
    // invalid job id.
    if (!args[i].empty() && args[i][0] == '-') throw UsageError("unexpected argument '" + args[i] + "'", "cancel");
    // The flag, not the text, records that a job was given, so an empty argument counts as one
    // too.
    if (haveJob) throw UsageError("more than one job given", "cancel");
    jobText = args[i];
    haveJob = true;
  }
  if (!haveJob) throw UsageError("no job given", "cancel");
  unsigned long long jobId = 0;
  // The limit is the largest DWORD, so the cast for SetJobW loses nothing. Zero is a number but
  // not a valid job id, hence its own test.
  if (!ParseUnsigned(jobText, 0xFFFFFFFFull, false, &jobId) || jobId == 0) {
    throw UsageError("invalid job id '" + jobText + "' (use 1 to 4294967295)", "cancel");
  }
  UseExistingMachineRoot(context);

  RunningSpooler spooler;
  PrinterHandle server;
  if (!server.Open("", 0)) throw CommandError("cannot open the spooler: " + Win32ErrorText(GetLastError()));
  // Level 0 with no job data sends the command alone and changes none of the job's settings. The
  // server handle is enough because the id names the job without its printer.
  if (!SetJobW(server.get(), static_cast<DWORD>(jobId), 0, nullptr, JOB_CONTROL_CANCEL)) {
    DWORD error = GetLastError();
    const std::string what = "cannot cancel job " + jobText + ": ";
    // The id's range was checked above, so this error is read as the spooler not knowing the job.
    if (error == ERROR_INVALID_PARAMETER) {
      throw CommandError(what + Win32ErrorText(error,
                                               "no such job; it may have ended already ('halcyra queue' lists "
                                               "the jobs)"));
    }
    if (error == ERROR_ACCESS_DENIED) {
      throw CommandError(what +
                         Win32ErrorText(error, std::string("access denied: the job is another account's, which only ") +
                                                   kAnAdministrator + " may cancel"));
    }
    throw CommandError(what + Win32ErrorText(error));
  }
  printf("Cancelled job %s\n", jobText.c_str());
  return 0;
}

}  // namespace hcy::cli
