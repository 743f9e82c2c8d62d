// A scripted stand-in for the spooler's printer and job calls (OpenPrinterW, GetJobW,
// SetJobW, ClosePrinter), linked into the relay's unit tests instead of the spooler
// library, so a test decides what the monitor reads about a job and sees every command
// the monitor sends. The calls keep the spooler's documented behaviour: the two-call
// size protocol of GetJobW with the strings packed behind the record, ERROR_INVALID_PARAMETER
// for an unknown job, ERROR_INVALID_PRINTER_NAME for an unknown printer,
// ERROR_INVALID_HANDLE for a handle that is not open.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace hcy::test {

struct FakeJob {
  DWORD id = 0;
  std::optional<std::u16string> document;  // no value: the job has no document name
  DWORD status = 0;
  DWORD totalPages = 0;
  DWORD pagesPrinted = 0;
};

// Forgets every printer, job, command and failure.
void FakeSpoolerReset();
void FakeSpoolerAddPrinter(const std::u16string& name);
// Adds the job, or replaces the one with its id, whose commands are then forgotten.
void FakeSpoolerAddJob(const FakeJob& job);
void FakeSpoolerRemoveJob(DWORD id);
void FakeSpoolerSetStatus(DWORD id, DWORD status);
void FakeSpoolerSetPages(DWORD id, DWORD totalPages, DWORD pagesPrinted);
// While set, every GetJobW that offers a buffer fails with `error`; size queries still
// answer. 0 switches it off.
void FakeSpoolerFailRecordReads(DWORD error);
// The SetJobW commands the job received, in order.
std::vector<DWORD> FakeSpoolerCommands(DWORD id);
// Printer handles opened and not yet closed.
int FakeSpoolerOpenPrinters();

}  // namespace hcy::test
