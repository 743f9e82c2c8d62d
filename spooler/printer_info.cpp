// EnumPrintersW and GetPrinterW: PRINTER_INFO_1W, _2W and _4W records laid out as the
// platform lays them out, the records from the start of the buffer and their strings packed
// downwards from its end. The printers are registry facts: they are listed whether or not
// the host runs (a host that does not run has no jobs).
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/host_folder.h"
#include "spooler/jobs.h"
#include "spooler/printers.h"
#include "spooler/server_names.h"
#include "spooler/spooler.h"

namespace hcy::spooler {
namespace {

// The flag of a level 1 record for a printer: a printer, not a container of printers.
constexpr DWORD kPrinterEnumIcon8 = 0x00800000u;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

size_t RecordSize(DWORD level) {
  switch (level) {
    case 1:
      return sizeof(PRINTER_INFO_1W);
    case 2:
      return sizeof(PRINTER_INFO_2W);
    default:
      return sizeof(PRINTER_INFO_4W);
  }
}

// A printer as the records show it: its registry values with its jobs as this host sees them.
struct PrinterView {
  PrinterRecord record;
  PrinterJobs jobs;
};

LONG ViewPrinter(const hcy::WideString& name, PrinterView* view) {
  if (LONG result = ReadPrinter(name.c_str(), &view->record)) return result;
  view->jobs = CountPrinterJobs(view->record.name);
  return ERROR_SUCCESS;
}

LONG ViewEveryPrinter(std::vector<PrinterView>* views) {
  AsSpooler self;
  std::vector<hcy::WideString> names;
  if (LONG result = ListPrinterNames(&names)) return result;
  for (const auto& printer : names) {
    PrinterView view;
    // A printer deleted since the listing is left out.
    LONG result = ViewPrinter(printer, &view);
    if (result == ERROR_INVALID_PRINTER_NAME) continue;
    if (result != ERROR_SUCCESS) return result;
    views->push_back(std::move(view));
  }
  return ERROR_SUCCESS;
}

// The strings of one record, in the order of its members; an absent one is a null pointer.
std::vector<std::optional<hcy::WideString>> StringsOf(DWORD level, const PrinterView& view) {
  const PrinterRecord& r = view.record;
  switch (level) {
    case 1:  // pDescription "name,driver,location", pName, pComment
      return {r.name + HCY_TEXT(",") + r.driver + HCY_TEXT(",") + r.location, r.name, r.comment};
    case 2:  // pServerName .. pParameters, without pDevMode
      return {std::nullopt, r.name,       HCY_TEXT(""),     r.port,     r.driver,         r.comment,
              r.location,   HCY_TEXT(""), r.printProcessor, r.datatype, hcy::WideString()};
    default:  // pPrinterName, pServerName
      return {r.name, std::nullopt};
  }
}

size_t BytesNeeded(DWORD level, const std::vector<PrinterView>& views) {
  size_t total = 0;
  for (const auto& view : views) {
    total += RecordSize(level);
    for (const auto& text : StringsOf(level, view)) total += text ? (text->size() + 1) * sizeof(WCHAR) : 0;
  }
  return total;
}

// Copies one string just below `*end`, moves `*end` down to it and returns its address.
LPWSTR PlaceString(const std::optional<hcy::WideString>& text, BYTE** end) {
  if (!text) return nullptr;
  size_t bytes = (text->size() + 1) * sizeof(WCHAR);
  *end -= bytes;
  memcpy(*end, text->c_str(), bytes);
  return reinterpret_cast<LPWSTR>(*end);
}

void LayOut(DWORD level, const std::vector<PrinterView>& views, BYTE* buffer, DWORD size) {
  BYTE* cursor = buffer;
  // Strings keep the alignment of their characters whatever the buffer's size.
  BYTE* end = buffer + (size & ~static_cast<DWORD>(sizeof(WCHAR) - 1));
  for (const auto& view : views) {
    const auto strings = StringsOf(level, view);
    const PrinterRecord& r = view.record;
    if (level == 1) {
      PRINTER_INFO_1W info{};
      info.Flags = kPrinterEnumIcon8;
      info.pDescription = PlaceString(strings[0], &end);
      info.pName = PlaceString(strings[1], &end);
      info.pComment = PlaceString(strings[2], &end);
      memcpy(cursor, &info, sizeof info);
    } else if (level == 2) {
      PRINTER_INFO_2W info{};
      LPWSTR* members[] = {&info.pServerName,     &info.pPrinterName, &info.pShareName, &info.pPortName,
                           &info.pDriverName,     &info.pComment,     &info.pLocation,  &info.pSepFile,
                           &info.pPrintProcessor, &info.pDatatype,    &info.pParameters};
      for (size_t i = 0; i < strings.size(); ++i) *members[i] = PlaceString(strings[i], &end);
      info.Attributes = r.attributes;
      info.Priority = 1;
      info.Status = r.status | (view.jobs.printing ? PRINTER_STATUS_PRINTING : 0);
      info.cJobs = view.jobs.count;
      memcpy(cursor, &info, sizeof info);
    } else {
      PRINTER_INFO_4W info{};
      info.pPrinterName = PlaceString(strings[0], &end);
      info.pServerName = PlaceString(strings[1], &end);
      info.Attributes = r.attributes;
      memcpy(cursor, &info, sizeof info);
    }
    cursor += RecordSize(level);
  }
}

// Writes the records when they fit; *needed is set in any case.
BOOL Answer(DWORD level, const std::vector<PrinterView>& views, LPBYTE buffer, DWORD bufferSize, LPDWORD needed) {
  size_t bytes = BytesNeeded(level, views);
  if (bytes > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *needed = static_cast<DWORD>(bytes);
  if (bytes > bufferSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  LayOut(level, views, buffer, bufferSize);
  return TRUE;
}

bool LevelKnown(DWORD level) { return level == 1 || level == 2 || level == 4; }

}  // namespace
}  // namespace hcy::spooler

using namespace hcy::spooler;

// PRINTER_ENUM_LOCAL, or PRINTER_ENUM_NAME with this machine's name, lists the printers;
// other flags (connections, the default printer) find none here.
extern "C" BOOL WINAPI EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, LPBYTE printers, DWORD bufferSize,
                                     LPDWORD needed, LPDWORD returned) {
  if (!hcy::spooler::HostRegistryReady()) return FALSE;
  if (!LevelKnown(level)) return Fail(ERROR_INVALID_LEVEL);
  if (!needed || !returned) return Fail(ERROR_INVALID_PARAMETER);
  if (!printers && bufferSize != 0) return Fail(kErrorInvalidUserBuffer);
  if ((flags & PRINTER_ENUM_NAME) && !IsThisServer(name)) return Fail(ERROR_INVALID_NAME);
  std::vector<PrinterView> views;
  if (flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_NAME)) {
    if (LONG result = ViewEveryPrinter(&views)) return Fail(static_cast<DWORD>(result));
  }
  // Too small: the count is left as the caller had it and the buffer is not touched.
  if (!Answer(level, views, printers, bufferSize, needed)) return FALSE;
  *returned = static_cast<DWORD>(views.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL WINAPI GetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD bufferSize, LPDWORD needed) {
  if (!hcy::spooler::HostRegistryReady()) return FALSE;
  PrinterHandleInfo handle;
  if (!LookUpPrinterHandle(printer, &handle) || handle.server) return Fail(ERROR_INVALID_HANDLE);
  if (!LevelKnown(level)) return Fail(ERROR_INVALID_LEVEL);
  if (!needed) return Fail(ERROR_INVALID_PARAMETER);
  if (!info && bufferSize != 0) return Fail(kErrorInvalidUserBuffer);
  std::vector<PrinterView> views(1);
  LONG result = ERROR_SUCCESS;
  {
    AsSpooler self;
    result = ViewPrinter(handle.printer, &views[0]);
  }
  if (result == ERROR_INVALID_PRINTER_NAME) return Fail(ERROR_PRINTER_DELETED);
  if (result != ERROR_SUCCESS) return Fail(static_cast<DWORD>(result));
  if (!Answer(level, views, info, bufferSize, needed)) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
