#include "cli/filed_jobs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "cli/data_folder.h"
#include "cli/json_text.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

namespace fs = std::filesystem;

// The largest job.json taken for a record; the UI program's records are far smaller.
constexpr std::streamoff kMaxRecordBytes = 1 << 20;

struct Folders {
  hcy::WideString windows;
  std::string host;
};

Folders JobsFolder() {
  hcy::WideString windows = JoinWindowsPath(DataFolderWindowsPath(), HCY_TEXT("Jobs"));
  return {windows, HostPathOf(windows)};
}

bool ReadUnsigned(const std::map<std::string, JsonScalar>& members, const char* name, uint64_t* value) {
  auto found = members.find(name);
  if (found == members.end() || found->second.isString) return false;
  const std::string& text = found->second.text;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 20) return false;
  errno = 0;
  unsigned long long parsed = strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  *value = parsed;
  return true;
}

// A non-negative decimal no larger than `max`.
bool ReadBounded(const std::map<std::string, JsonScalar>& members, const char* name, uint64_t max, uint64_t* value) {
  uint64_t parsed = 0;
  if (!ReadUnsigned(members, name, &parsed) || parsed > max) return false;
  *value = parsed;
  return true;
}

bool ReadText(const std::map<std::string, JsonScalar>& members, const char* name, std::string* value) {
  auto found = members.find(name);
  if (found == members.end() || !found->second.isString) return false;
  *value = found->second.text;
  return true;
}

enum class RecordState { kMissing, kRead, kBroken };

// Reads <folder>/job.json into *job; *reason says what was wrong with a broken one.
RecordState ReadRecord(const fs::path& folder, FiledJob* job, std::string* reason) {
  fs::path file = folder / "job.json";
  std::error_code error;
  fs::file_status status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) return RecordState::kMissing;
  if (error) {
    // A folder of another user's job cannot even tell whether its record exists.
    *reason = error.message();
    return RecordState::kBroken;
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    *reason = strerror(errno);
    return RecordState::kBroken;
  }
  std::ostringstream content;
  stream.seekg(0, std::ios::end);
  std::streamoff size = stream.tellg();
  if (size > kMaxRecordBytes) {
    *reason = "job.json is too large for a job record";
    return RecordState::kBroken;
  }
  stream.seekg(0);
  content << stream.rdbuf();
  std::map<std::string, JsonScalar> members;
  if (!ParseFlatJsonObject(content.str(), &members)) {
    *reason = "job.json is not a job record";
    return RecordState::kBroken;
  }
  uint64_t pages = 0;
  if (!ReadUnsigned(members, "jobId", &job->jobId) || !ReadText(members, "document", &job->document) ||
      !ReadBounded(members, "pages", UINT32_MAX, &pages) || !ReadText(members, "outcome", &job->outcome) ||
      !ReadUnsigned(members, "bytes", &job->bytes)) {
    *reason = "job.json lacks a field of the job record";
    return RecordState::kBroken;
  }
  job->pages = static_cast<uint32_t>(pages);
  if (job->outcome == "failed" && !ReadText(members, "reason", &job->reason)) {
    *reason = "job.json of a failed job gives no reason";
    return RecordState::kBroken;
  }
  // A job from CUPS also names its CUPS job and, when known, the queue.
  job->cupsJob.reset();
  job->cupsQueue.clear();
  if (members.count("cupsJob")) {
    uint64_t cupsJob = 0;
    if (!ReadBounded(members, "cupsJob", UINT32_MAX, &cupsJob) ||
        (members.count("cupsQueue") && !ReadText(members, "cupsQueue", &job->cupsQueue))) {
      *reason = "job.json names its CUPS job wrongly";
      return RecordState::kBroken;
    }
    job->cupsJob = cupsJob;
  }
  return RecordState::kRead;
}

// Whether the UI program still holds the folder's filing lock. The lock is
// tested through the platform, whose share modes hold between processes and end
// with a killed holder.
enum class LockState { kMissing, kHeld, kFree };

LockState TestFilingLock(const hcy::WideString& windowsFolder) {
  hcy::WideString lock = JoinWindowsPath(windowsFolder, HCY_TEXT("filing.lock"));
  HANDLE file = CreateFileW(lock.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return LockState::kFree;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? LockState::kHeld : LockState::kMissing;
}

// The job folders whose name ends in "-<job id>".
auto EndsInJobId(uint64_t jobId) {
  std::string suffix = "-" + std::to_string(jobId);
  return [suffix](const std::string& name) {
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
}

// Visits the record of every job folder whose name `wanted` accepts, in no particular
// order, until `visit` returns false.
template <typename Wanted, typename Visit>
void ForEachRecord(Wanted wanted, Visit visit, std::vector<FilingProblem>* problems) {
  Folders jobs = JobsFolder();
  std::error_code error;
  fs::directory_iterator entries(jobs.host, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory && problems) {
      problems->push_back({jobs.host, error.message()});
    }
    return;
  }
  for (const fs::directory_entry& entry : entries) {
    std::error_code kind;
    if (!entry.is_directory(kind) || entry.is_symlink(kind)) continue;
    FiledJob job;
    job.folderName = entry.path().filename().string();
    if (!wanted(job.folderName)) continue;
    job.windowsFolder = JoinWindowsPath(jobs.windows, hcy::Wide(job.folderName));
    job.hostFolder = entry.path().string();
    std::string reason;
    switch (ReadRecord(entry.path(), &job, &reason)) {
      case RecordState::kMissing:
        break;
      case RecordState::kBroken:
        if (problems) problems->push_back({job.hostFolder, reason});
        break;
      case RecordState::kRead:
        if (!visit(job)) return;
        break;
    }
  }
}

}  // namespace

std::vector<FiledJob> ListFiledJobs(std::vector<FilingProblem>* problems) {
  std::vector<FiledJob> jobs;
  ForEachRecord([](const std::string&) { return true; },
                [&](const FiledJob& job) {
                  jobs.push_back(job);
                  return true;
                },
                problems);
  std::sort(jobs.begin(), jobs.end(), [](const FiledJob& a, const FiledJob& b) {
    return a.jobId != b.jobId ? a.jobId < b.jobId : a.folderName < b.folderName;
  });
  if (problems) {
    std::sort(problems->begin(), problems->end(),
              [](const FilingProblem& a, const FilingProblem& b) { return a.hostFolder < b.hostFolder; });
  }
  return jobs;
}

std::optional<FiledJob> FindFiledJob(uint64_t jobId) {
  std::optional<FiledJob> found;
  ForEachRecord(
      EndsInJobId(jobId),
      [&](const FiledJob& job) {
        if (job.jobId == jobId) found = job;
        return !found;
      },
      nullptr);
  return found;
}

FilingProgress CheckFiling(uint64_t jobId) {
  FilingProgress progress;
  if (std::optional<FiledJob> filed = FindFiledJob(jobId)) {
    progress.state = FilingState::kFiled;
    progress.job = *filed;
    return progress;
  }
  Folders jobs = JobsFolder();
  auto wanted = EndsInJobId(jobId);
  std::error_code error;
  fs::directory_iterator entries(jobs.host, error);
  if (error) return progress;
  std::optional<FiledJob> abandoned;
  for (const fs::directory_entry& entry : entries) {
    std::error_code kind;
    if (!entry.is_directory(kind) || entry.is_symlink(kind)) continue;
    std::string name = entry.path().filename().string();
    if (!wanted(name)) continue;
    FiledJob job;
    job.folderName = name;
    job.windowsFolder = JoinWindowsPath(jobs.windows, hcy::Wide(name));
    job.hostFolder = entry.path().string();
    switch (TestFilingLock(job.windowsFolder)) {
      case LockState::kHeld:
        progress.state = FilingState::kFiling;
        break;
      case LockState::kFree:
        abandoned = job;
        break;
      case LockState::kMissing:
        break;
    }
  }
  if (progress.state == FilingState::kFiling || !abandoned) return progress;
  // The program may have filed and ended since the first look.
  if (std::optional<FiledJob> filed = FindFiledJob(jobId)) {
    progress.state = FilingState::kFiled;
    progress.job = *filed;
    return progress;
  }
  progress.state = FilingState::kAbandoned;
  progress.job = *abandoned;
  return progress;
}

}  // namespace hcy::cli
