// Deleting a printer: at once when it has no job, else marked pending deletion until its last
// job ends.
//
// Deletions and job ends of this process come one at a time under one lock, so a printer's
// last job cannot end between DeletePrinter counting it and marking the printer: either the
// job's end came first and no longer counts, and the printer goes at once, or the job's end
// sees the mark and removes the printer. The lock is taken without the spooler's lock,
// because a job ends on a worker thread while SpoolerStop may hold that lock waiting for it.
#include <iterator>
#include <mutex>
#include <set>
#include <string>

#include "spooler/jobs.h"
#include "spooler/port_handles.h"
#include "spooler/printers.h"

namespace hcy::spooler {
namespace {

struct Deletions {
  std::mutex lock;
  std::set<DWORD> endingJobs;  // jobs whose end has begun but that are not marked ended yet
};

Deletions& TheDeletions() {
  static Deletions* deletions = new Deletions();
  return *deletions;
}

// Counts the printer's jobs; call with the deletions' lock held. Jobs marked ended are
// dropped from the ending ones.
PrinterJobs CountLocked(Deletions& deletions, const std::u16string& printer) {
  PrinterJobs found;
  auto& table = Jobs();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto it = deletions.endingJobs.begin(); it != deletions.endingJobs.end();) {
    auto job = FindJobLocked(*it);
    it = !job || job->ended ? deletions.endingJobs.erase(it) : std::next(it);
  }
  for (const auto& [id, job] : table.jobs) {
    if (job->ended || deletions.endingJobs.count(id) || lstrcmpiW(job->printer.c_str(), printer.c_str()) != 0) {
      continue;
    }
    ++found.count;
    SpoolerJobResult described{};
    DescribeJobLocked(*job, &described);
    if (described.status & JOB_STATUS_PRINTING) found.printing = true;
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

PrinterJobs CountPrinterJobs(const std::u16string& printer) {
  Deletions& deletions = TheDeletions();
  std::lock_guard<std::mutex> guard(deletions.lock);
  return CountLocked(deletions, printer);
}

LONG DeletePrinterNamed(const std::u16string& printer) {
  Deletions& deletions = TheDeletions();
  std::lock_guard<std::mutex> guard(deletions.lock);
  PrinterRecord record;
  if (LONG result = ReadPrinter(printer.c_str(), &record)) return result;
  if (CountLocked(deletions, record.name).count == 0) return RemoveNow(record);
  LONG result = WritePrinterStatus(record.name, record.status | PRINTER_STATUS_PENDING_DELETION);
  // A marked printer no longer keeps its port: the port closes at the end of the job using
  // it unless another printer has it.
  if (result == ERROR_SUCCESS) ClosePortHandle(record.port);
  return result;
}

bool PrinterPendingDeletion(const std::u16string& printer) {
  AsSpooler self;
  PrinterRecord record;
  return ReadPrinter(printer.c_str(), &record) == ERROR_SUCCESS && (record.status & PRINTER_STATUS_PENDING_DELETION);
}

void PrinterJobEnded(const std::u16string& printer, DWORD jobId) {
  Deletions& deletions = TheDeletions();
  std::lock_guard<std::mutex> guard(deletions.lock);
  deletions.endingJobs.insert(jobId);
  AsSpooler self;
  PrinterRecord record;
  if (ReadPrinter(printer.c_str(), &record) != ERROR_SUCCESS) return;
  if (!(record.status & PRINTER_STATUS_PENDING_DELETION) || CountLocked(deletions, record.name).count != 0) return;
  RemoveNow(record);
}

}  // namespace hcy::spooler
