// One job's run through its port, on the port's worker thread: wait for the port's
// machine-wide lock (port_lock.h), so that no other host runs a job on the port meanwhile;
// take the port's open handle (OpenPort as the spooler itself when the port is not open yet); then, impersonating
// the job's user, StartDocPort (DOC_INFO_1W: document, no output file, "RAW"), WritePort
// over the spool file's buffers, EndDocPort; revert; hand the port back (ClosePort only
// when its last printer went meanwhile); let the lock go. A StartDocPort that fails ends the job at once.
// The spool file is read in blocks of many buffers and the port is offered one buffer at a
// time out of them. The data stops at the first WritePort that fails, or when the job is
// deleting or restarting at the next buffer; EndDocPort still follows. No spooler lock is held across
// a document call or a step hook, so the monitor and the hook may call back into the
// spooler.
#include <algorithm>
#include <chrono>
#include <new>
#include <string>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/job_engine.h"
#include "spooler/port_handles.h"
#include "spooler/port_lock.h"

namespace hcy::spooler {
namespace {

// Status bits that end a job's data: it is being deleted, was deleted or restarts.
constexpr DWORD kStopFeedingMask = JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART;

// About this many bytes of the spool file are read at once.
constexpr DWORD kReadBlockTarget = 1u << 20;

// Changes the job's result under the table's lock.
template <typename Change>
void Record(const std::shared_ptr<Job>& job, Change change) {
  std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock);
  change(job->result);
}

void Step(const std::shared_ptr<Job>& job, SpoolerJobStep step, DWORD writeCount) {
  if (job->stepHook) job->stepHook(job->stepContext, job->id, step, writeCount);
}

// How often a paused job reads its status again: another process may resume or delete it
// through the job's record, which notifies nobody here.
constexpr auto kPausedRecheck = std::chrono::milliseconds(50);

// Whether the next buffer may go to the port. A paused job waits here until it is resumed,
// deleted or restarted, or the engine stops (then its data ends).
bool MayFeed(const std::shared_ptr<Job>& job) {
  auto& table = Jobs();
  auto mayGoOn = [&] {
    DWORD status = job->Status();
    return !(status & JOB_STATUS_PAUSED) || (status & kStopFeedingMask) || !EngineAccepting();
  };
  if (!(job->Status() & JOB_STATUS_PAUSED)) return !(job->Status() & kStopFeedingMask);
  std::unique_lock<hcy::spooler::Mutex> guard(table.lock);
  while (!table.changed.wait_for(guard, kPausedRecheck, mayGoOn)) {
  }
  return !(job->Status() & (kStopFeedingMask | JOB_STATUS_PAUSED));
}

struct PortCalls {
  const MONITOR2* table;
  HANDLE port;
};

// The spool file's read block: a whole number of buffers, so that every buffer but the
// file's last is whole; about kReadBlockTarget bytes, or the file's size rounded up to a
// whole buffer when that is smaller, and never less than one buffer.
DWORD ReadBlockBytes(ULONGLONG fileBytes, DWORD bufferBytes) {
  ULONGLONG wanted = std::min<ULONGLONG>(fileBytes, kReadBlockTarget);
  ULONGLONG buffers = std::max<ULONGLONG>(1, (wanted + bufferBytes - 1) / bufferBytes);
  return static_cast<DWORD>(buffers * bufferBytes);
}

struct ReadBlock {
  BYTE* bytes = nullptr;
  DWORD capacity = 0;
  DWORD filled = 0;
  DWORD next = 0;      // where the next buffer begins
  bool atEnd = false;  // the file ended within the block
};

// Fills the block from the file: all of it, or up to the file's end. False when a read
// failed (the job's error then says why).
bool FillBlock(const std::shared_ptr<Job>& job, HANDLE file, ReadBlock* block) {
  block->filled = 0;
  block->next = 0;
  while (block->filled < block->capacity) {
    DWORD got = 0;
    if (!ReadFile(file, block->bytes + block->filled, block->capacity - block->filled, &got, nullptr)) {
      DWORD error = GetLastError();
      Record(job, [&](SpoolerJobResult& r) { r.engineError = error; });
      return false;
    }
    if (got == 0) break;
    block->filled += got;
  }
  block->atEnd = block->filled < block->capacity;
  return true;
}

// Offers the spool file to the port buffer by buffer, each `bufferBytes` long but the last.
// A WritePort that takes part of a buffer is offered the rest; one that reports success but
// takes nothing counts as a failed write (ERROR_WRITE_FAULT), since offering the same bytes
// again could go on for ever. False when the data stopped on an error.
bool Feed(const std::shared_ptr<Job>& job, const PortCalls& calls, HANDLE file, ReadBlock* block) {
  DWORD writes = 0;
  for (;;) {
    if (!MayFeed(job)) return true;
    if (block->next == block->filled) {
      if (block->atEnd) return true;
      if (!FillBlock(job, file, block)) return false;
      if (block->filled == 0) return true;
    }
    BYTE* buffer = block->bytes + block->next;
    DWORD got = std::min(job->bufferBytes, block->filled - block->next);
    block->next += got;
    for (DWORD offset = 0; offset < got;) {
      if (offset > 0 && !MayFeed(job)) return true;
      DWORD written = 0;
      SetLastError(ERROR_SUCCESS);
      BOOL ok = calls.table->pfnWritePort(calls.port, buffer + offset, got - offset, &written);
      DWORD error = GetLastError();
      if (ok && written == 0) {
        ok = FALSE;
        error = ERROR_WRITE_FAULT;
      }
      if (written > got - offset) written = got - offset;
      ++writes;
      Record(job, [&](SpoolerJobResult& r) {
        r.calls |= SPOOLER_CALLED_WRITE;
        r.writeCalls = writes;
        if (ok) {
          r.bytesAccepted += written;
        } else {
          ++r.writeFailures;
          r.writeLastError = error;
        }
      });
      Step(job, SPOOLER_STEP_AFTER_WRITE, writes);
      if (!ok) return false;
      offset += written;
    }
  }
}

// The document calls of one run on the open port handle `port`, made while the thread
// impersonates the job's user. False when a step failed.
bool Drive(const std::shared_ptr<Job>& job, const MONITOR2* table, HANDLE port, HANDLE file, ReadBlock* block) {
  Step(job, SPOOLER_STEP_BEFORE_START_DOC, 0);
  hcy::WideString printer = job->printer;
  hcy::WideString document = job->document.value_or(HCY_TEXT(""));
  hcy::WideString datatype = HCY_TEXT("RAW");
  DOC_INFO_1W doc{job->document ? document.data() : nullptr, nullptr, datatype.data()};
  SetLastError(ERROR_SUCCESS);
  BOOL started = table->pfnStartDocPort(port, printer.data(), job->id, 1, reinterpret_cast<LPBYTE>(&doc));
  DWORD error = GetLastError();
  Record(job, [&](SpoolerJobResult& r) {
    r.calls |= SPOOLER_CALLED_START_DOC;
    r.startDocResult = started;
    r.startDocError = started ? ERROR_SUCCESS : error;
  });
  Step(job, SPOOLER_STEP_AFTER_START_DOC, 0);
  if (!started) return false;

  bool succeeded = Feed(job, {table, port}, file, block);
  DWORD writes = 0;
  Record(job, [&](SpoolerJobResult& r) { writes = r.writeCalls; });
  Step(job, SPOOLER_STEP_BEFORE_END_DOC, writes);
  SetLastError(ERROR_SUCCESS);
  BOOL endedDoc = table->pfnEndDocPort(port);
  error = GetLastError();
  Record(job, [&](SpoolerJobResult& r) {
    r.calls |= SPOOLER_CALLED_END_DOC;
    r.endDocResult = endedDoc;
    r.endDocError = endedDoc ? ERROR_SUCCESS : error;
  });
  return succeeded && endedDoc;
}

// Runs the job on its port's open handle, opened first when the port is not open. A
// failed open is the job's failure; the port's next job tries again.
bool RunOnPort(const std::shared_ptr<Job>& job, const EngineMonitor& owner, HANDLE file, ReadBlock* block) {
  PortAcquisition acquisition;
  bool acquired = AcquirePortHandle(job->port, owner, &acquisition);
  Record(job, [&](SpoolerJobResult& r) {
    if (acquisition.opened) r.calls |= SPOOLER_CALLED_OPEN_PORT;
    r.openPortResult = acquired ? TRUE : FALSE;
    r.openPortError = acquired ? ERROR_SUCCESS : acquisition.openError;
  });
  if (!acquired) return false;

  bool succeeded = false;
  if (ImpersonateLoggedOnUser(job->token)) {
    succeeded = Drive(job, owner.table, acquisition.handle, file, block);
    RevertToSelf();
  } else {
    DWORD error = GetLastError();
    Record(job, [&](SpoolerJobResult& r) { r.engineError = error; });
  }
  BOOL closed = FALSE;
  if (ReleasePortHandle(job->port, acquisition.handle, &closed)) {
    Record(job, [&](SpoolerJobResult& r) {
      r.calls |= SPOOLER_CALLED_CLOSE_PORT;
      r.closePortResult = closed;
    });
  }
  return succeeded;
}

bool HasPortCalls(const MONITOR2* table) {
  return table->pfnOpenPort && table->pfnStartDocPort && table->pfnWritePort && table->pfnEndDocPort &&
         table->pfnClosePort;
}

// Sets the job's final status bits and ends it: no longer printing; in error after a
// failed run; deleted when it was deleting; complete after a clean run that nothing
// stopped.
void Finish(const std::shared_ptr<Job>& job, bool succeeded) {
  {
    std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock);
    job->UpdateStatus([succeeded](DWORD status) {
      status &= ~static_cast<DWORD>(JOB_STATUS_PRINTING);
      if (!succeeded) status |= JOB_STATUS_ERROR;
      if (status & JOB_STATUS_DELETING) status |= JOB_STATUS_DELETED;
      if (succeeded && !(status & kStopFeedingMask)) status |= JOB_STATUS_COMPLETE;
      return status;
    });
  }
  EndJob(job);
}

void RecordEngineError(const std::shared_ptr<Job>& job, DWORD error) {
  Record(job, [&](SpoolerJobResult& r) { r.engineError = error; });
}

bool FailBeforePort(const std::shared_ptr<Job>& job, DWORD error) {
  RecordEngineError(job, error);
  return false;
}

bool DeletingLocked(const Job& job) { return (job.Status() & JOB_STATUS_DELETING) != 0; }

// Runs a job that holds its port's lock through the port. False when the run failed.
bool RunHoldingPort(const std::shared_ptr<Job>& job) {
  EngineMonitor owner;
  if (!FindPortOwner(job->port, &owner)) return FailBeforePort(job, ERROR_UNKNOWN_PORT);
  if (!HasPortCalls(owner.table)) return FailBeforePort(job, ERROR_NOT_SUPPORTED);

  // The spool file is opened as the spooler itself: the job's user need not be able to
  // read the spool folder. Its writer may still hold it open for writing (and holds its
  // lock through that handle), so writing is shared.
  HANDLE file = CreateFileW(job->spoolFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailBeforePort(job, GetLastError());
  ReadBlock block;
  block.capacity = ReadBlockBytes(job->bytes, job->bufferBytes);
  block.bytes = new (std::nothrow) BYTE[block.capacity];
  if (!block.bytes) {
    CloseHandle(file);
    return FailBeforePort(job, ERROR_NOT_ENOUGH_MEMORY);
  }
  bool succeeded = RunOnPort(job, owner, file, &block);
  delete[] block.bytes;
  CloseHandle(file);
  return succeeded;
}

}  // namespace

void RunJob(const std::shared_ptr<Job>& job) {
  // A job deleted before its turn never reaches the port.
  bool deletedWhileQueued = false;
  {
    std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock);
    deletedWhileQueued = DeletingLocked(*job);
  }
  if (deletedWhileQueued) return Finish(job, true);

  PortLock lock;
  DWORD error = ERROR_SUCCESS;
  auto deleted = [&] { return DeletingLocked(*job); };
  PortTurn turn = WaitForPortTurn(job->port, deleted, &lock, &error);
  switch (turn) {
    case PortTurn::kTaken:
      break;
    case PortTurn::kStopped:
      return EndUnrunJob(job);
    case PortTurn::kDeleted:
      return Finish(job, true);
    case PortTurn::kFailed:
      return Finish(job, FailBeforePort(job, error));
  }
  {
    std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock);
    deletedWhileQueued = DeletingLocked(*job);
    if (!deletedWhileQueued) job->UpdateStatus([](DWORD status) { return status | JOB_STATUS_PRINTING; });
  }
  // A job deleted while it waited for the lock does not reach the port either.
  bool succeeded = deletedWhileQueued || RunHoldingPort(job);
  ReleasePortLock(&lock);
  Finish(job, succeeded);
}

}  // namespace hcy::spooler
