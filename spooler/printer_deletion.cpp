// Deleting a printer: at once when it has no job, else marked pending deletion until its last
// job ends, whichever spooler process of the machine root runs that job.
//
// The jobs counted are those of every process (their records). Each side writes its fact
// before it reads the other's, so that one of the two always sees the other:
// - DeletePrinter marks the printer first, then counts its jobs, and removes it when it has
//   none;
// - a new job publishes its record first, then looks at the mark, and withdraws itself when
//   it finds it (BeginJob);
// - an ending job withdraws its record first, then looks at the mark and counts the jobs
//   left, and the one that finds none removes the printer.
// Within this process deletions and job ends also come one at a time under one lock, which
// is taken without the spooler's lock, because a job ends on a worker thread while
// SpoolerStop may hold that lock waiting for it.
#include <iterator>
#include <set>
#include <string>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/jobs.h"
#include "spooler/port_handles.h"
#include "spooler/printers.h"

namespace hcy::spooler {
namespace {

struct Deletions {
  hcy::spooler::Mutex lock;
  std::set<DWORD> endingJobs;  // jobs of this process whose end has begun but that are not marked ended yet
};

Deletions& TheDeletions() {
  static Deletions* deletions = new Deletions();
  return *deletions;
}

// Counts the printer's live jobs on the machine root; call with the deletions' lock held.
// This process's jobs that are ending do not count; those marked ended are dropped from them.
PrinterJobs CountLocked(Deletions& deletions, const hcy::WideString& printer) {
  {
    auto& table = Jobs();
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    for (auto it = deletions.endingJobs.begin(); it != deletions.endingJobs.end();) {
      auto job = FindJobLocked(*it);
      it = !job || job->ended ? deletions.endingJobs.erase(it) : std::next(it);
    }
  }
  PrinterJobs found;
  for (const JobView& job : MachineJobs(&printer)) {
    if (deletions.endingJobs.count(job.id)) continue;
    ++found.count;
    if (job.status & JOB_STATUS_PRINTING) found.printing = true;
  }
  return found;
}

// Removes the printer's key; the port's handle goes with the last printer on it.
LONG RemoveNow(const PrinterRecord& record) {
  LONG result = RemovePrinterKey(record.name);
  if (result == ERROR_SUCCESS) ClosePortHandle(record.port);
  return result;
}

}  // namespace

PrinterJobs CountPrinterJobs(const hcy::WideString& printer) {
  Deletions& deletions = TheDeletions();
  std::lock_guard<hcy::spooler::Mutex> guard(deletions.lock);
  return CountLocked(deletions, printer);
}

LONG DeletePrinterNamed(const hcy::WideString& printer) {
  Deletions& deletions = TheDeletions();
  std::lock_guard<hcy::spooler::Mutex> guard(deletions.lock);
  PrinterRecord record;
  if (LONG result = ReadPrinter(printer.c_str(), &record)) return result;
  if (!(record.status & PRINTER_STATUS_PENDING_DELETION)) {
    if (LONG result = WritePrinterStatus(record.name, record.status | PRINTER_STATUS_PENDING_DELETION)) return result;
  }
  if (CountLocked(deletions, record.name).count == 0) {
    LONG result = RemoveNow(record);
    // Another process's last job may have ended and removed it since the mark.
    return result == ERROR_INVALID_PRINTER_NAME ? ERROR_SUCCESS : result;
  }
  // A marked printer no longer keeps its port: the port closes at the end of the job using
  // it unless another printer has it.
  ClosePortHandle(record.port);
  return ERROR_SUCCESS;
}

bool PrinterPendingDeletion(const hcy::WideString& printer) {
  return PrinterTakesJobs(printer) == ERROR_INVALID_PRINTER_STATE;
}

DWORD PrinterTakesJobs(const hcy::WideString& printer) {
  AsSpooler self;
  PrinterRecord record;
  if (LONG result = ReadPrinter(printer.c_str(), &record)) return static_cast<DWORD>(result);
  return record.status & PRINTER_STATUS_PENDING_DELETION ? ERROR_INVALID_PRINTER_STATE : ERROR_SUCCESS;
}

void PrinterJobEnded(const hcy::WideString& printer, DWORD jobId) {
  Deletions& deletions = TheDeletions();
  std::lock_guard<hcy::spooler::Mutex> guard(deletions.lock);
  deletions.endingJobs.insert(jobId);
  AsSpooler self;
  PrinterRecord record;
  if (ReadPrinter(printer.c_str(), &record) != ERROR_SUCCESS) return;
  if (!(record.status & PRINTER_STATUS_PENDING_DELETION) || CountLocked(deletions, record.name).count != 0) return;
  RemoveNow(record);
}

}  // namespace hcy::spooler
