// halcyra jobs: lists the jobs the UI program filed in the product data folder, as a
// table or as JSON.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/filed_jobs.h"
#include "cli/help_text.h"
#include "cli/running_spooler.h"
#include "cli/table.h"
#include "platform/platform_cxx.h"
#include "tooltext/json_string.h"

namespace hcy::cli {
namespace {

// What a listed record shows and who reads every one; there are no CUPS jobs on Windows.
#if defined(_WIN32)
constexpr char kRecordDetails[] =
    "outcome (completed, cancelled or incomplete), pages, bytes, document and folder.\n"
    "Folders still being received have no job.json yet and are not listed; records that\n"
    "cannot be read (other users' jobs, unless run as an administrator) are named on\n"
    "standard error.\n";
#else
constexpr char kRecordDetails[] =
    "outcome (completed, cancelled or incomplete), pages, bytes, document and folder, and\n"
    "for a job printed through CUPS its CUPS job id (a CUPS column when a job has one).\n"
    "Folders still being received have no job.json yet and are not listed; records that\n"
    "cannot be read (other users' jobs, unless run as root) are named on standard error.\n";
#endif

void PrintJobsUsage() {
  printf(
      "Usage: halcyra %sjobs [--json]\n"
      "\n"
      "Lists the jobs the UI program filed under C:\\ProgramData\\Corvantis\\Halcyra\\Jobs, one\n"
      "folder each holding data.prn (the job's bytes) and job.json (its record): job id,\n"
      "%s"
      "\n"
      "Options:\n"
      "  --json       a JSON array of the records, with each folder's Windows and host path\n"
      "%s"
      "  -h, --help   show this help\n",
      kRootUsage, kRecordDetails, RootOptionLine(15).c_str());
}

// The CUPS column appears when a listed job came from CUPS.
void PrintJobTable(const std::vector<FiledJob>& jobs) {
  bool withCups = false;
  for (const FiledJob& job : jobs) withCups = withCups || job.cupsJob.has_value();
  std::vector<std::vector<std::string>> rows = {{"ID", "OUTCOME", "PAGES", "BYTES", "DOCUMENT", "FOLDER"}};
  if (withCups) rows[0].insert(rows[0].begin() + 1, "CUPS");
  for (const FiledJob& job : jobs) {
    rows.push_back({std::to_string(job.jobId), job.outcome, std::to_string(job.pages), std::to_string(job.bytes),
                    job.document, job.folderName});
    if (withCups) rows.back().insert(rows.back().begin() + 1, job.cupsJob ? std::to_string(*job.cupsJob) : "");
  }
  PrintTable(rows);
}

// A job from CUPS adds "cupsJob" and, when its queue is known, "cupsQueue" after the bytes.
void PrintJson(const std::vector<FiledJob>& jobs) {
  printf("[");
  for (size_t i = 0; i < jobs.size(); ++i) {
    const FiledJob& job = jobs[i];
    std::string cups;
    if (job.cupsJob) cups = ", \"cupsJob\": " + std::to_string(*job.cupsJob);
    if (job.cupsJob && !job.cupsQueue.empty()) cups += ", \"cupsQueue\": " + hcy::JsonString(job.cupsQueue);
    printf(
        "%s\n  {\"jobId\": %llu, \"document\": %s, \"pages\": %lld, \"outcome\": %s, \"bytes\": %llu%s, "
        "\"folder\": %s, \"hostFolder\": %s}",
        i ? "," : "", static_cast<unsigned long long>(job.jobId), hcy::JsonString(job.document).c_str(),
        static_cast<long long>(job.pages), hcy::JsonString(job.outcome).c_str(),
        static_cast<unsigned long long>(job.bytes), cups.c_str(),
        hcy::JsonString(hcy::Narrow(job.windowsFolder)).c_str(), hcy::JsonString(job.hostFolder).c_str());
  }
  printf("%s]\n", jobs.empty() ? "" : "\n");
}

}  // namespace

int RunJobs(Context& context, const std::vector<std::string>& args) {
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintJobsUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "jobs", &context.root)) continue;
    if (args[i] == "--json") {
      json = true;
      continue;
    }
    throw UsageError("unexpected argument '" + args[i] + "'", "jobs");
  }
  UseExistingMachineRoot(context);
  std::vector<FilingProblem> problems;
  std::vector<FiledJob> jobs = ListFiledJobs(&problems);
  for (const FilingProblem& problem : problems) {
    fprintf(stderr, "halcyra: cannot read the job record in %s: %s\n", problem.hostFolder.c_str(),
            problem.reason.c_str());
  }
  if (json) {
    PrintJson(jobs);
  } else if (jobs.empty()) {
    printf("No filed jobs.\n");
  } else {
    PrintJobTable(jobs);
  }
  return 0;
}

}  // namespace hcy::cli
