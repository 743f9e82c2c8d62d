// The spooler's jobs: one entry per job this process spooled, kept in one table for the
// whole process until SpoolerStop forgets them. Each live job also has its machine-wide
// record (job_records.h), which holds its changing words: the status bits and page counts
// a Job reads and writes are those of the record, so every process sees them.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/job_records.h"
#include "spooler/spooler.h"

namespace hcy::spooler {

// Win32 codes the spooler answers with that the platform headers do not name.
constexpr DWORD kErrorServiceNotActive = 1062;
constexpr DWORD kErrorInvalidUserBuffer = 1784;
constexpr DWORD kErrorPrinterAlreadyExists = 1802;

struct Job {
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job();  // closes the token, the spool file's lock and the record

  // Fixed once the job is queued.
  DWORD id = 0;
  hcy::WideString printer;
  hcy::WideString port;
  std::optional<hcy::WideString> document;
  hcy::WideString userName;
  uint32_t userUid = 0;
  HANDLE token = nullptr;            // the user's token, owned by the job
  SYSTEMTIME submitted{};            // UTC
  hcy::WideString spoolFile;         // Windows path
  HostFile spoolLock = kNoHostFile;  // holds the spool file's lock until the job ends
  ULONGLONG bytes = 0;
  DWORD bufferBytes = SPOOLER_DEFAULT_BUFFER_BYTES;
  SpoolerJobStepHook stepHook = nullptr;
  void* stepContext = nullptr;

  // The changing words: the record's once it exists, else the job's own. Read and written
  // atomically (another process may set status bits); a change made here notifies
  // JobTable::changed, one made by another process is seen when the word is read again.
  DWORD Status() const { return LoadWord(words->status); }
  void SetStatus(DWORD status) { StoreWord(words->status, status); }
  template <typename Change>
  DWORD UpdateStatus(Change change) {
    return UpdateWord(words->status, change);
  }
  DWORD TotalPages() const { return LoadWord(words->totalPages); }
  DWORD PagesPrinted() const { return LoadWord(words->pagesPrinted); }
  void SetPages(DWORD total, DWORD printed) {
    StoreWord(words->totalPages, total);
    StoreWord(words->pagesPrinted, printed);
  }
  JobWords ownWords{};
  JobWords* words = &ownWords;
  OwnedJobRecord record;  // the machine-wide record, once created

  // Changed under JobTable::lock; every change notifies JobTable::changed.
  bool ended = false;
  std::vector<DWORD> commands;  // SetJobW commands, in order
  SpoolerJobResult result{};    // the engine's record of the run
};

struct JobTable {
  hcy::spooler::Mutex lock;
  hcy::spooler::ConditionVariable changed;  // a job's status or pages changed, or a job ended
  std::map<DWORD, std::shared_ptr<Job>> jobs;
  bool keepSpoolFiles = false;
};

// The process's job table. Lives for the whole process.
JobTable& Jobs();

// The job with this id, or null. Call with the table's lock held.
std::shared_ptr<Job> FindJobLocked(DWORD id);

// Marks the job ended (once), removes its spool file unless spool files are kept, lets go
// of the file's lock and wakes every waiter. Takes the table's lock.
void EndJob(const std::shared_ptr<Job>& job);

// Forgets every job; spool files still present are removed unless kept. Jobs still
// running keep their record until their worker lets go of it.
void ForgetJobs();

// Fills `out` from the job. Call with the table's lock held.
void DescribeJobLocked(const Job& job, SpoolerJobResult* out);

// The job as its record describes it.
JobView ViewOf(const Job& job);

// Creates the job's machine-wide record from its fields and moves its words there.
// Returns a Win32 error code.
DWORD PublishJob(Job* job);

// Every live job of the machine root, of this process and of every other, in rising id
// order; with a printer, only that printer's (compared without regard to case).
std::vector<JobView> MachineJobs(const hcy::WideString* printer = nullptr);

}  // namespace hcy::spooler
