// The jobs the UI program filed under the product data folder:
//   Jobs\<stamp>-<job id>\data.prn   the job's bytes
//   Jobs\<stamp>-<job id>\job.json   its record, written last (a folder without
//   it is a
//                                    job still being received, or one that
//                                    never ended)
//   Jobs\<stamp>-<job id>\filing.lock held open without sharing while the UI
//   program files
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
namespace hcy::cli {

struct FiledJob {
  uint64_t jobId = 0;
  std::string document;  // UTF-8
  uint32_t pages = 0;
  std::string outcome;  // "completed", "cancelled", "incomplete" or "failed"
  uint64_t bytes = 0;
  std::string reason;               // "failed" only: why the UI program gave the job up
  std::optional<uint64_t> cupsJob;  // the CUPS job it came from, when it did
  std::string cupsQueue;            // that job's CUPS queue, when known (UTF-8)
  std::string folderName;           // <stamp>-<job id>
  hcy::WideString windowsFolder;
  std::string hostFolder;
};

// A job folder that has a job.json that cannot be read or understood.
struct FilingProblem {
  std::string hostFolder;
  std::string reason;
};

// Every job folder with a record, by job id and then folder name. Folders without
// job.json are passed over; unreadable records land in `problems` when it is given.
std::vector<FiledJob> ListFiledJobs(std::vector<FilingProblem>* problems);

// The filed record of job `jobId`, when there is one yet.
std::optional<FiledJob> FindFiledJob(uint64_t jobId);

enum class FilingState {
  kNotBegun,   // no folder of the job with a filing lock yet
  kFiling,     // the UI program holds the job's filing lock
  kFiled,      // job.json is there (its outcome may be "failed")
  kAbandoned,  // the filing lock is free and no job.json came: the UI program
               // has ended
};

struct FilingProgress {
  FilingState state = FilingState::kNotBegun;
  FiledJob job;  // kFiled: the record; kAbandoned: the folder's names
};

// Where the filing of job `jobId` stands. A folder whose lock is free is looked
// at again for job.json, so a program that filed and ended between the two
// looks counts as filed.
FilingProgress CheckFiling(uint64_t jobId);

}  // namespace hcy::cli
