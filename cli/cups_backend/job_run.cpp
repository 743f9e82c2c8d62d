/*
 * Runs one CUPS job from the backend's arguments to an exit code. RunJob turns exceptions into an
 * ERROR line and a code, and RunChecked settles the arguments, device URI, machine root, queue
 * name and account before JobRun::Relay does the work. Relay reads ahead in the data, starts a
 * spooler inside this process, opens the printer, spools the bytes and polls until the job's
 * record has gone; Outcome then judges what the spooler recorded. Faults of the queue or the
 * installation throw kExitStop and faults of a single job kExitFailed. A cancel from CUPS is
 * checked both while spooling and while waiting.
 */
#include "cli/cups_backend/job_run.h"

#include <pwd.h>
#include <stdlib.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/account_access.h"
#include "cli/cups_backend/backend_config.h"
#include "cli/cups_backend/backend_error.h"
#include "cli/cups_backend/cancel_watch.h"
#include "cli/cups_backend/cups_calls.h"
#include "cli/cups_backend/device_uri.h"
#include "cli/cups_backend/discovery.h"
#include "cli/cups_backend/job_data.h"
#include "cli/cups_backend/monitor_log_cause.h"
#include "cli/cups_backend/trusted_root.h"
#include "cli/error_text.h"
#include "cli/job_diagnostics.h"
#include "cli/options.h"
#include "cli/running_spooler.h"
#include "cli/spooler_client.h"
#include "platform/platform_cxx.h"
#include "relay/pipe_channel.h"
#include "spooler/spooler.h"

namespace hcy::cups {
namespace {

using Clock = std::chrono::steady_clock;

// 1 << 16 is 65,536 bytes: the most one Read returns and one WritePrinter call takes, so the byte
// count fits a DWORD.
constexpr size_t kBlockBytes = 1 << 16;
// Sets how often the waiting loops read the job's record, and so how late a cancel or the job's
// end may be noticed: about 25 ms.
constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr auto kProgressInterval = std::chrono::seconds(1);
// Jobs under 1 << 20 = 1,048,576 bytes get no progress lines; larger ones get at most one per
// kProgressInterval.
constexpr uint64_t kProgressMinBytes = 1 << 20;
// How long a job deleted on CUPS's cancel may take to end: well within the 30 s after
// which cupsd kills a backend that ignores SIGTERM.
constexpr auto kCancelBound = std::chrono::seconds(20);
// The document field of the relay's end trailer: "yat" and the name, cut to the field.
constexpr size_t kRelayedDocumentChars = DOCUMENT_FIELD_CAPACITY - 1 - 3;
constexpr char kPagesOption[] = "job-impressions";

// The arguments after checking. cupsJob stays text because it is passed on as text (environment,
// job parameters, messages), and `file` is unset when the data comes on standard input.
struct JobArguments {
  std::string cupsJob;
  std::string user;
  std::string title;
  unsigned copies = 1;
  std::string options;
  std::optional<std::string> file;
};

// Converts to UTF-16 and back: bytes that are not valid UTF-8 do not survive the round trip
// unchanged, so the comparison fails for them.
bool IsUtf8(const std::string& text) {
  std::u16string wide = hcy::Wide(text);
  return hcy::Narrow(wide) == text;
}

// Needs argc 6 or 7, which main has checked; argv[6] is read only with 7. The job id and the
// copies must be numbers from 1 up, to 0x7FFFFFFF and 0xFFFF.
JobArguments ReadArguments(int argc, char** argv) {
  JobArguments job;
  job.cupsJob = argv[1];
  job.user = argv[2];
  job.title = argv[3];
  job.options = argv[5];
  if (argc == 7) job.file = argv[6];
  unsigned long long number = 0;
  if (!cli::ParseUnsigned(job.cupsJob, 0x7FFFFFFF, false, &number) || number == 0) {
    throw BackendError(kExitFailed, "invalid job id \"" + job.cupsJob + "\"");
  }
  if (!cli::ParseUnsigned(argv[4], 0xFFFF, false, &number) || number == 0) {
    throw BackendError(kExitFailed, "invalid number of copies \"" + std::string(argv[4]) + "\"");
  }
  // The cast loses nothing, since the parse above capped the number at 0xFFFF. The id's number was
  // parsed only to check it and is overwritten here.
  job.copies = static_cast<unsigned>(number);
  if (!IsUtf8(job.title)) throw BackendError(kExitFailed, "the job's title is not valid UTF-8");
  return job;
}

// The queue's name, which names the Halcyra printer too.
std::string QueueName() {
  const char* printer = getenv("PRINTER");
  if (!printer || !*printer) {
    throw BackendError(kExitStop, "the environment variable PRINTER (the CUPS queue's name) is not set");
  }
  std::string name = printer;
  // The length limit counts UTF-16 units, not bytes: "é" takes two bytes in PRINTER but one unit
  // of SPOOLER_MAX_PRINTER_NAME.
  if (!IsUtf8(name) || name.find_first_of(",\\!") != std::string::npos ||
      hcy::Wide(name).size() > SPOOLER_MAX_PRINTER_NAME) {
    throw BackendError(kExitStop, "the queue's name \"" + name + "\" cannot name a Halcyra printer (at most " +
                                      std::to_string(SPOOLER_MAX_PRINTER_NAME) +
                                      " characters of UTF-8, without ',', '\\' or '!')");
  }
  return name;
}

void RequireLocalAccount(const std::string& user) {
  if (user.empty() || !IsUtf8(user) || !getpwnam(user.c_str())) {
    throw BackendError(kExitFailed, "no local account \"" + user +
                                        "\": the job's user must be an account of this computer, which the UI "
                                        "program runs as");
  }
}

// The job's page count: job-impressions when CUPS knows it, else 1.
DWORD PagesOf(const std::string& options, unsigned repeats) {
  // An unreadable job-impressions value counts as one page, while a readable 0 stays 0 and makes
  // Relay skip the page calls altogether.
  unsigned long long pages = 1;
  std::optional<std::string> impressions = JobOption(options, kPagesOption);
  if (impressions && !cli::ParseUnsigned(*impressions, 0xFFFFFFFFull, false, &pages)) pages = 1;
  // Both factors are bounded (32 and 16 bits), so the 64-bit product cannot overflow; only the
  // result is capped to a DWORD. With job-impressions=3 and a file sent twice the total is 6.
  unsigned long long total = pages * repeats;
  return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(total);
}

// Port names compare as the spooler compares them: without regard to case.
bool SamePort(const std::string& a, const std::string& b) {
  return lstrcmpiW(hcy::Wide(a).c_str(), hcy::Wide(b).c_str()) == 0;
}

// The port printer `printer` is on.
std::string PortOfPrinter(HANDLE printer) {
  std::vector<BYTE> buffer;
  DWORD count = 0;
  // GetPrinterW fills a single record and has no count to report, so the lambda sets the count of
  // 1 that FetchRecords expects from its callback.
  if (!cli::FetchRecords(
          [&](LPBYTE record, DWORD size, LPDWORD needed, LPDWORD returned) {
            *returned = 1;
            return GetPrinterW(printer, 2, record, size, needed);
          },
          &buffer, &count)) {
    throw BackendError(kExitStop, "cannot read the printer's port: " + cli::Win32ErrorText(GetLastError()));
  }
  // pPortName points into `buffer`, so the name has to become a string of its own before the
  // function returns.
  return cli::TextOf(reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->pPortName);
}

// Opens the queue's printer on `port`, adding it with the raw driver when missing.
void OpenQueuePrinter(cli::PrinterHandle& printer, const std::string& queue, const std::string& port) {
  if (!printer.Open(queue, PRINTER_ACCESS_USE)) {
    DWORD error = GetLastError();
    // Only an unknown printer name leads to adding one; any other error would not be cured by that
    // and ends the run.
    if (error != ERROR_INVALID_PRINTER_NAME) {
      throw BackendError(kExitStop, "cannot open printer \"" + queue + "\": " + cli::Win32ErrorText(error));
    }
    error = cli::AddRawPrinter(hcy::Wide(queue), hcy::Wide(port));
    if (error == ERROR_SUCCESS) {
      InfoLine("added the Halcyra printer \"" + queue + "\" on port " + port);
    } else if (error != ERROR_PRINTER_ALREADY_EXISTS) {  // another job added it meanwhile
      throw BackendError(
          kExitStop, "cannot add the printer \"" + queue + "\" on port " + port + ": " + cli::Win32ErrorText(error));
    }
    // Opens again after either outcome of the add, so of two first jobs on a new queue the one
    // that loses the race uses the printer the other one added.
    if (!printer.Open(queue, PRINTER_ACCESS_USE)) {
      throw BackendError(kExitStop, "cannot open printer \"" + queue + "\": " + cli::Win32ErrorText(GetLastError()));
    }
  }
  // Checked for a printer found as well as for one just added: the printer is looked up by name
  // alone, and one left from an earlier device URI would send the job to another port.
  std::string actual = PortOfPrinter(printer.get());
  if (!SamePort(actual, port)) {
    throw BackendError(kExitStop, "the Halcyra printer \"" + queue + "\" is on port " + actual + ", not on " + port +
                                      " as the device URI says; delete it ('halcyra --root <root> delete-printer " +
                                      queue + "') and the next job adds it on " + port +
                                      ", or point the queue at halcyra:/" + actual);
  }
}

// The job's record, or nullopt once the spooler no longer knows it.
std::optional<JOB_INFO_2W> ReadJob(HANDLE printer, DWORD jobId, std::vector<BYTE>* buffer) {
  // The record's string pointers lead into `buffer`, so the caller must keep the buffer unchanged
  // for as long as it uses them. Nullopt means the job has gone, while a failed read throws.
  std::optional<JOB_INFO_2W> job;
  if (!cli::ReadJobRecord(printer, jobId, buffer, &job)) {
    throw BackendError(
        kExitFailed, "cannot follow Halcyra job " + std::to_string(jobId) + ": " + cli::Win32ErrorText(GetLastError()));
  }
  return job;
}

// Gives the job the CUPS job id as its parameters, where `halcyra queue` and the UI
// program's job record show it. A spooler that refuses it leaves the job as it is.
void TagWithCupsJob(HANDLE printer, DWORD jobId, const std::string& cupsJob) {
  std::vector<BYTE> buffer;
  // SetJobW at level 2 takes a whole record, so the current one is read first and only the changed
  // fields differ. `buffer` and `parameters` must both live until that call, as the record points
  // into them.
  std::optional<JOB_INFO_2W> job = ReadJob(printer, jobId, &buffer);
  if (!job) return;
  std::u16string parameters = u"cups-job-id=" + hcy::Wide(cupsJob);
  job->pParameters = parameters.data();
  job->Position = 0;  // keep its place in the queue
  if (!SetJobW(printer, jobId, 2, reinterpret_cast<LPBYTE>(&*job), 0)) {
    DebugLine("the spooler did not take the job's parameters \"cups-job-id=" + cupsJob +
              "\": " + cli::Win32ErrorText(GetLastError()));
  }
}

std::string JobName(DWORD jobId) { return "Halcyra job " + std::to_string(jobId); }

class JobRun {
 public:
  JobRun(const JobArguments& arguments, CancelWatch& watch) : arguments_(arguments), watch_(watch) {}

  int Relay(const std::string& uri, const DeviceUri& device, const std::string& root, const std::string& queue);

 private:
  [[noreturn]] void FailWithCause(const std::string& what, DWORD code);
  int Outcome(DWORD jobId, uint64_t spooled);
  // Deletes the job on CUPS's cancel and waits, bounded, until it has gone.
  int EndCancelled(cli::RunningSpooler& spooler, HANDLE printer, DWORD jobId);

  // Both references are to locals of RunChecked, which must outlive this object.
  const JobArguments& arguments_;
  CancelWatch& watch_;
  // Set by Relay just before the job starts. FailWithCause reads the monitor's log from here on,
  // so lines of earlier jobs are not taken for this one's cause.
  MonitorLogMark mark_;
  std::string port_;
};

// Does not return: it throws kExitFailed with the error's text and, when the log since mark_ has a
// failed step with the same code, that line. Outcome relies on this to stop at the first failure
// it finds.
void JobRun::FailWithCause(const std::string& what, DWORD code) {
  std::string message = what + ": " + cli::Win32ErrorText(code);
  if (std::optional<std::string> line = MonitorLogCause(mark_, code)) {
    message += "; the monitor logged: " + *line;
  } else {
    message += "; the monitor's log has no line for it ('halcyra --root <root> log')";
  }
  throw BackendError(kExitFailed, message);
}

// The order of the checks decides what is reported: first the steps before any data, then a
// cancel, then failed writes, a wrong byte count and last the end of the document. `spooled` is
// the count Relay made itself, which the accepted bytes must match.
int JobRun::Outcome(DWORD jobId, uint64_t spooled) {
  SpoolerJobResult result = {};
  if (!SpoolerGetJobResult(jobId, &result)) {
    throw BackendError(kExitFailed, JobName(jobId) + " ended, but this process's spooler has no record of its run");
  }
  DebugLine(JobName(jobId) + " ended: status " + cli::JobStatusText(result.status) + ", " +
            std::to_string(result.bytesAccepted) + " of " + std::to_string(result.bytesSpooled) + " bytes accepted, " +
            std::to_string(result.writeFailures) + " failed writes");
  // ERROR_CANCELLED is let through here because it is no engine fault; the cancel check further
  // down turns it into kExitCancel.
  if (result.engineError != ERROR_SUCCESS && result.engineError != ERROR_CANCELLED) {
    throw BackendError(kExitFailed, "the spooler could not run " + JobName(jobId) + " on port " + port_ + ": " +
                                        cli::Win32ErrorText(result.engineError));
  }
  // A false result without an error code does not count as a failure to open; the later checks
  // decide such a job.
  if (!result.openPortResult && result.openPortError != ERROR_SUCCESS) {
    FailWithCause("the monitor could not open port " + port_ + " for " + JobName(jobId), result.openPortError);
  }
  // The calls bit matters: when StartDoc was not reached its result is false as well, without
  // anything having failed.
  if ((result.calls & SPOOLER_CALLED_START_DOC) && !result.startDocResult) {
    FailWithCause("the monitor could not start " + JobName(jobId) + " (the UI program missing or failing to start?)",
                  result.startDocError);
  }
  // A job whose start failed is deleted by the spooler too: the failure is the cause.
  if (result.engineError == ERROR_CANCELLED || (result.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))) {
    InfoLine(JobName(jobId) + " on port " + port_ + " was cancelled (by the UI program) after " +
             std::to_string(result.bytesAccepted) + " of " + std::to_string(spooled) + " bytes");
    return kExitCancel;
  }
  // Comes after the cancel check, so a job that was deleted and also has failed writes is reported
  // as cancelled and not as a broken relay.
  if (result.writeFailures > 0) {
    FailWithCause("the relay of " + JobName(jobId) + " broke after " + std::to_string(result.bytesAccepted) + " of " +
                      std::to_string(spooled) + " bytes (the UI program stopped reading?)",
                  result.writeLastError);
  }
  // Catches a shortfall that no call reported: 65,536 bytes accepted of 70,000 spooled with no
  // failed write still fails the job.
  if (result.bytesAccepted != spooled) {
    throw BackendError(kExitFailed, JobName(jobId) + " ended with " + std::to_string(result.bytesAccepted) + " of " +
                                        std::to_string(spooled) + " bytes relayed");
  }
  if ((result.calls & SPOOLER_CALLED_END_DOC) && !result.endDocResult) {
    FailWithCause("the monitor could not end " + JobName(jobId), result.endDocError);
  }
  // CUPS reads the "PAGE: total" line for its page accounting; it is written only once every check
  // above has passed.
  StatusLine("PAGE: total " + std::to_string(result.totalPages));
  InfoLine(JobName(jobId) + " on port " + port_ + " completed: " + std::to_string(spooled) + " bytes relayed");
  return kExitOk;
}

int JobRun::EndCancelled(cli::RunningSpooler& spooler, HANDLE printer, DWORD jobId) {
  InfoLine("cancelled by CUPS: deleting " + JobName(jobId));
  // A failure is only logged, since the job may have ended by itself meanwhile; the loop below
  // finds out whether it has gone.
  if (!SetJobW(printer, jobId, 0, nullptr, JOB_CONTROL_DELETE)) {
    DebugLine("deleting " + JobName(jobId) + ": " + cli::Win32ErrorText(GetLastError()));
  }
  const auto deadline = Clock::now() + kCancelBound;
  std::vector<BYTE> buffer;
  // The deadline is tested only while the record still exists, so a job that goes at the last
  // moment counts as ended.
  while (ReadJob(printer, jobId, &buffer)) {
    if (Clock::now() >= deadline) {
      // Has to precede the return: Relay owns the spooler and destroys it on the way out, with
      // this job still in it.
      spooler.Abandon();
      ErrorLine(JobName(jobId) + " was deleted but has not ended within " +
                std::to_string(std::chrono::seconds(kCancelBound).count()) + " s; the backend leaves it");
      return kExitFailed;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  InfoLine(JobName(jobId) + " was deleted on CUPS's cancel; port " + port_ + " is free");
  return kExitFailed;
}

// The order of the steps matters: the data is tried first, the machine root is switched before the
// spooler starts from it, and the log is marked before the job exists. Each failure up to
// StartDocPrinterW leaves no job behind, and later ones while spooling delete the job through
// `fail`.
int JobRun::Relay(const std::string& uri, const DeviceUri& device, const std::string& root, const std::string& queue) {
  port_ = device.port;
  // Built before anything else because its constructor reads ahead: an unreadable file or an empty
  // job ends the run before a spooler is started or a printer added.
  JobData data(arguments_.file, arguments_.copies, watch_.descriptor());
  UseTrustedRoot(root);
  // An optional, so that a CommandError from the constructor can be turned into a BackendError
  // while the account outlives the try block. `spooler` below is handled the same way.
  std::optional<cli::Account> account;
  try {
    account.emplace(arguments_.user);
  } catch (const cli::CommandError& error) {
    throw BackendError(kExitFailed, error.what());
  }
  // The UI program inherits the spooler process's environment.
  setenv("HALCYRA_CUPS_JOB", arguments_.cupsJob.c_str(), 1);
  // Both variables are set before the spooler starts, so that whatever it launches later finds
  // them.
  setenv("HALCYRA_CUPS_QUEUE", queue.c_str(), 1);

  std::optional<cli::RunningSpooler> spooler;
  try {
    spooler.emplace();
    cli::RequireHalcyraMonitor();
  } catch (const cli::CommandError& error) {
    throw BackendError(kExitStop, error.what());
  }
  bool known = false;
  // An unknown port is refused before OpenQueuePrinter, which would otherwise try to add a printer
  // on it.
  for (const std::string& port : HalcyraPorts()) known = known || SamePort(port, device.port);
  if (!known) {
    throw BackendError(kExitStop, "the device URI " + uri + " names no port of the Halcyra monitor in machine root " +
                                      root + " (no port \"" + device.port +
                                      "\"); 'lpinfo -v' lists its ports as halcyra: URIs");
  }
  // Declared after `spooler`, and so destroyed before it: the handle belongs to the spooler
  // running in this process.
  cli::PrinterHandle printer;
  OpenQueuePrinter(printer, queue, device.port);

  std::u16string document = hcy::Wide(arguments_.title);
  // The title is not cut here: the spooler receives all of it, and the line only tells the user
  // what arrives at the other end.
  if (document.size() > kRelayedDocumentChars) {
    InfoLine("the title has " + std::to_string(document.size()) + " characters; the UI program receives the first " +
             std::to_string(kRelayedDocumentChars) + " as the document name (what the relay carries)");
  }
  std::u16string datatype = SPOOLER_RAW_DATATYPE;
  DOC_INFO_1W info = {document.data(), nullptr, datatype.data()};
  mark_ = MarkMonitorLog();
  DWORD jobId = 0;
  {
    // The scope covers only the call that creates the job, which runs as the job's account.
    // Spooling and following the job then go on as the backend's own account.
    cli::ActingAs acting(*account);
    jobId = StartDocPrinterW(printer.get(), 1, reinterpret_cast<LPBYTE>(&info));
  }
  if (jobId == 0) {
    throw BackendError(kExitFailed,
                       "cannot start a job on printer \"" + queue + "\": " + cli::Win32ErrorText(GetLastError()));
  }
  InfoLine(JobName(jobId) + " on port " + device.port + " (printer \"" + queue + "\", CUPS job " + arguments_.cupsJob +
           ", user " + arguments_.user + ")");
  TagWithCupsJob(printer.get(), jobId, arguments_.cupsJob);
  // The message is built before the lambda runs, so the GetLastError() in it is read before
  // AbortPrinter can change the code. The lambda returns the exception, and the throw stays
  // visible at the call.
  auto fail = [&](const std::string& message) -> BackendError {
    AbortPrinter(printer.get());
    return BackendError(kExitFailed, message);
  };
  // All the data goes into the first page, opened here. The pages' real borders are unknown in raw
  // data, so the loop after the data only brings the count up to `pages`.
  const DWORD pages = PagesOf(arguments_.options, data.repeats());
  if (pages > 0 && !StartPagePrinter(printer.get())) {
    throw fail("cannot spool " + JobName(jobId) + ": " + cli::Win32ErrorText(GetLastError()));
  }
  std::vector<char> block(kBlockBytes);
  uint64_t spooled = 0;
  for (;;) {
    // The flag is tested before each block, so a cancel also ends the spooling of a file, where
    // Read need not wait for anything. Nullopt from either side means cancelled; 0 means the end.
    std::optional<size_t> got = watch_.cancelled() ? std::nullopt : data.Read(block);
    if (!got) {
      AbortPrinter(printer.get());
      InfoLine("cancelled by CUPS while spooling: " + JobName(jobId) + " deleted after " + std::to_string(spooled) +
               " bytes");
      return kExitFailed;
    }
    if (*got == 0) break;
    DWORD written = 0;
    // A short write counts as a failure even when the call succeeds, since the rest of the block
    // would be missing from the job.
    if (!WritePrinter(printer.get(), block.data(), static_cast<DWORD>(*got), &written) || written != *got) {
      throw fail("cannot spool " + JobName(jobId) + " after " + std::to_string(spooled) +
                 " bytes: " + cli::Win32ErrorText(GetLastError()));
    }
    spooled += *got;
  }
  // For 6 pages the first turn only ends the page opened before the data, and the other five each
  // start and end an empty one. With 0 pages nothing was opened and nothing runs.
  for (DWORD page = 0; page < pages; ++page) {
    if ((page > 0 && !StartPagePrinter(printer.get())) || !EndPagePrinter(printer.get())) {
      throw fail("cannot spool " + JobName(jobId) + ": " + cli::Win32ErrorText(GetLastError()));
    }
  }
  // Ends the spooling; from here on the job is followed by its record, and a cancel goes through
  // EndCancelled instead of AbortPrinter.
  if (!EndDocPrinter(printer.get())) {
    throw fail("cannot queue " + JobName(jobId) + ": " + cli::Win32ErrorText(GetLastError()));
  }
  DebugLine(JobName(jobId) + ": " + std::to_string(spooled) + " bytes spooled from " + data.source() + ", " +
            std::to_string(pages) + " pages");

  std::vector<BYTE> buffer;
  auto shownAt = Clock::now();
  while (ReadJob(printer.get(), jobId, &buffer)) {
    if (watch_.cancelled()) return EndCancelled(*spooler, printer.get(), jobId);
    // shownAt starts at the beginning of the wait, so a large job that is done within a second
    // shows no progress line.
    if (spooled >= kProgressMinBytes && Clock::now() - shownAt >= kProgressInterval) {
      shownAt = Clock::now();
      // The figures may be missing, for which the line shows 0 bytes.
      std::optional<cli::JobRunDiagnostics> run = cli::HostJobDiagnostics(jobId);
      InfoLine(JobName(jobId) + " on port " + device.port + ": " + std::to_string(run ? run->bytesRelayed : 0) +
               " of " + std::to_string(spooled) + " bytes relayed");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // A cancel can arrive between the last poll and the job's end. It is settled here, so that
  // Outcome does not report such a job as completed.
  if (watch_.cancelled()) {
    InfoLine("cancelled by CUPS as " + JobName(jobId) + " ended");
    return kExitFailed;
  }
  return Outcome(jobId, spooled);
}

int RunChecked(int argc, char** argv) {
  JobArguments arguments = ReadArguments(argc, argv);
  RequireRunningAsRoot();
  const std::string uri = DeviceUriOf(argv);
  if (uri.empty()) throw BackendError(kExitStop, "no device URI (DEVICE_URI is not set)");
  DeviceUri device = ParseDeviceUri(uri);
  if (device.port.empty()) {
    throw BackendError(kExitStop, "the device URI " + uri +
                                      " names no port; use halcyra:/<port> ('lpinfo -v' lists "
                                      "the ports)");
  }
  std::string root;
  // A ?root= in the device URI wins; the configuration file is read only without one.
  if (device.root) {
    root = *device.root;
  } else {
    ConfiguredRoot config = ReadConfiguredRoot();
    if (!config.root) {
      throw BackendError(kExitStop, "no Halcyra machine root: the device URI " + uri + " has no ?root= and " +
                                        config.file + " names none (" + config.problem +
                                        "); 'halcyra setup --cups' writes it");
    }
    root = *config.root;
  }
  const std::string queue = QueueName();
  RequireLocalAccount(arguments.user);
  // Created once the checks have passed and declared before `run`, which keeps a reference to it
  // and must be destroyed first.
  CancelWatch watch;
  JobRun run(arguments, watch);
  return run.Relay(uri, device, root, queue);
}

}  // namespace

int RunJob(int argc, char** argv) {
  try {
    // A BackendError brings its own exit code; other standard exceptions, which know nothing of
    // CUPS, end as kExitFailed.
    return RunChecked(argc, argv);
  } catch (const BackendError& error) {
    ErrorLine(error.what());
    return error.exitCode();
  } catch (const std::exception& error) {
    ErrorLine(error.what());
    return kExitFailed;
  }
}

}  // namespace hcy::cups
