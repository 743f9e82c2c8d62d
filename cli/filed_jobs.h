// The jobs the UI program filed under the product data folder:
//   Jobs\<stamp>-<job id>\data.prn   the job's bytes
//   Jobs\<stamp>-<job id>\job.json   its record, written last (a folder without it is a
//                                    job still being received, or one that never ended)
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace halcyra {

struct FiledJob {
  uint64_t jobId = 0;
  std::string document;  // UTF-8
  int64_t pages = 0;
  std::string outcome;   // "completed", "cancelled" or "incomplete"
  uint64_t bytes = 0;
  std::string folderName;     // <stamp>-<job id>
  std::u16string windowsFolder;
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

}  // namespace halcyra
