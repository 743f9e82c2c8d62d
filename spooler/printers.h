// Printers as the registry keeps them, the printer handles OpenPrinterW hands out, and a
// printer's deletion while it still has jobs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/as_spooler.h"
#include "spooler/spooler.h"

namespace hcy::spooler {

// What the registry keeps of a printer: HKLM\...\Print\Printers\<name> with the REG_SZ values
// "Port", "Printer Driver", "Print Processor", "Datatype", "Description" (the comment),
// "Location" and the REG_DWORD values "Attributes" and "Status". A printer key that holds
// only "Port" (as an older host wrote it) reads as a printer of the raw driver.
struct PrinterRecord {
  hcy::WideString name;  // as the key is spelled
  hcy::WideString port;
  hcy::WideString driver = SPOOLER_RAW_DRIVER;
  hcy::WideString printProcessor = SPOOLER_PRINT_PROCESSOR;
  hcy::WideString datatype = SPOOLER_RAW_DATATYPE;
  hcy::WideString comment;
  hcy::WideString location;
  DWORD attributes = PRINTER_ATTRIBUTE_LOCAL;
  DWORD status = 0;  // PRINTER_STATUS_* bits kept in the registry (pending deletion)
};

// ERROR_SUCCESS for a name a printer may have: not empty, no comma or backslash (names in
// OpenPrinterW are split at both: ",Job 7", "\\server\printer"), at most
// SPOOLER_MAX_PRINTER_NAME characters; ERROR_INVALID_PRINTER_NAME otherwise.
LONG CheckPrinterName(LPCWSTR printer);

// The port of printer `printer`; ERROR_INVALID_PRINTER_NAME when there is no such printer.
LONG ReadPrinterPort(LPCWSTR printer, hcy::WideString* port);

// Every value of printer `printer` (found without regard to case);
// ERROR_INVALID_PRINTER_NAME when there is no such printer.
LONG ReadPrinter(LPCWSTR printer, PrinterRecord* record);

// The names of every printer, in registry order. An absent Printers key is no printer.
LONG ListPrinterNames(std::vector<hcy::WideString>* names);

// Creates the printer's key with every value of `record`. The key is created atomically:
// of two adds of one name exactly one succeeds, the other gets
// ERROR_PRINTER_ALREADY_EXISTS. A failed write leaves no key behind.
LONG CreatePrinter(const PrinterRecord& record);

// Replaces the printer's "Status" value.
LONG WritePrinterStatus(const hcy::WideString& printer, DWORD status);

// Removes the printer's key; ERROR_INVALID_PRINTER_NAME when there is none.
LONG RemovePrinterKey(const hcy::WideString& printer);

// Whether some printer not marked for deletion has `port` (compared without regard to case)
// as its port.
bool PortHasPrinter(const hcy::WideString& port);

// ---- Deletion ------------------------------------------------------------------------------
// DeletePrinter: a printer without jobs goes at once (and its port's handle with the last
// printer on the port); a printer with jobs is marked PRINTER_STATUS_PENDING_DELETION in the
// registry, takes no new document, and goes when its last job ends. The jobs counted are
// every live job of the machine root, whichever process spooled it; the mark is
// machine-wide too, so every process refuses new documents on it and the process whose job
// ends last removes it.
LONG DeletePrinterNamed(const hcy::WideString& printer);

// Whether printer `printer` is marked for deletion (StartDocPrinterW then refuses a new
// document with ERROR_INVALID_PRINTER_STATE). False for an unknown printer.
bool PrinterPendingDeletion(const hcy::WideString& printer);

// ERROR_SUCCESS when printer `printer` takes new jobs; ERROR_INVALID_PRINTER_STATE when it is
// marked for deletion, ERROR_INVALID_PRINTER_NAME when there is no such printer. A new job
// asks after its record is published (see DeletePrinterNamed).
DWORD PrinterTakesJobs(const hcy::WideString& printer);

// Job `jobId` of printer `printer` is ending: from now on it no longer counts as a job of
// its printer, and a printer marked for deletion goes once it has no job left. EndJob calls
// it before it marks the job ended, with no lock held, so whoever sees the job ended sees
// its printer gone.
void PrinterJobEnded(const hcy::WideString& printer, DWORD jobId);

// The jobs of printer `printer` (without regard to case) on the machine root that have not
// ended, whichever process spooled them, and whether one of them is printing now.
struct PrinterJobs {
  DWORD count = 0;
  bool printing = false;
};
PrinterJobs CountPrinterJobs(const hcy::WideString& printer);

// ---- Handles -------------------------------------------------------------------------------
// What a printer handle stands for: one printer, or the server (all printers), and the access
// it was granted.
struct PrinterHandleInfo {
  bool server = false;
  hcy::WideString printer;  // empty for the server
  ACCESS_MASK access = 0;
};

// FALSE when `handle` is no open printer handle.
bool LookUpPrinterHandle(HANDLE handle, PrinterHandleInfo* info);
// The record of an open printer handle, unchanged for as long as it is held (also after
// ClosePrinter); null when `handle` is no open printer handle. Costs no copy of the record.
std::shared_ptr<const PrinterHandleInfo> FindPrinterHandle(HANDLE handle);

// A new printer handle for `info` (AddPrinterW's).
HANDLE NewPrinterHandle(PrinterHandleInfo info);

// Whether a job on printer `jobPrinter` may be reached through a handle for `info`.
bool HandleReachesPrinter(const PrinterHandleInfo& info, const hcy::WideString& jobPrinter);

}  // namespace hcy::spooler
