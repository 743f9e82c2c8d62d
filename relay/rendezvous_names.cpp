#include "relay/rendezvous_names.h"

#include "common/bounded_format.h"

namespace {

const size_t kStampScratchCapacity = 1024;

const LONGLONG kMillisecondsPerSecond = 1000;
const LONGLONG kMillisecondsPerMinute = 60 * kMillisecondsPerSecond;
const LONGLONG kMillisecondsPerHour = 60 * kMillisecondsPerMinute;
const LONGLONG kMillisecondsPerDay = 24 * kMillisecondsPerHour;

// No stamp handed out yet.
const LONGLONG kNoStamp = -0x7FFFFFFFFFFFFFFFLL - 1;

// The latest stamp handed out, as a linear millisecond count, is kept in a stamp cell. Every
// builder on every thread takes its stamp through it, so no two names carry the same stamp:
// two jobs started within one millisecond, or after the local clock was set back, still meet
// different UI programs.
//
// The cell is the first value of the machine's stamp section, which every process that
// builds names maps, so the guarantee holds for every spooler host on the machine. When the
// section cannot be had, the process keeps the cell itself: its own names still never repeat.
// The cell is chosen once, at the first name built, and kept for the life of the process,
// the section's handle with it (the section's name lives while a handle is open).
//
// A cell holds the stamp with its sign bit flipped, so that the zero of a new section reads
// as no stamp.
alignas(8) LONGLONG volatile gProcessLastStamp = 0;
PVOID volatile gStampCell = nullptr;

LONGLONG StampOfCell(LONGLONG stored) { return stored ^ kNoStamp; }
LONGLONG CellOfStamp(LONGLONG stamp) { return stamp ^ kNoStamp; }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
LONGLONG DaysFromCivil(LONGLONG year, LONGLONG month, LONGLONG day) {
  year -= month <= 2 ? 1 : 0;
  LONGLONG era = (year >= 0 ? year : year - 399) / 400;
  LONGLONG yearOfEra = year - era * 400;
  LONGLONG dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  LONGLONG dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The date of a day count of DaysFromCivil.
void CivilFromDays(LONGLONG days, LONGLONG* year, LONGLONG* month, LONGLONG* day) {
  days += 719468;
  LONGLONG era = (days >= 0 ? days : days - 146096) / 146097;
  LONGLONG dayOfEra = days - era * 146097;
  LONGLONG yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  LONGLONG dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  LONGLONG monthIndex = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

LONGLONG MillisecondsFromTime(const SYSTEMTIME& time) {
  return DaysFromCivil(time.wYear, time.wMonth, time.wDay) * kMillisecondsPerDay + time.wHour * kMillisecondsPerHour +
         time.wMinute * kMillisecondsPerMinute + time.wSecond * kMillisecondsPerSecond + time.wMilliseconds;
}

// Breaks a linear millisecond count back into its calendar fields; day of the week is 0.
SYSTEMTIME TimeFromMilliseconds(LONGLONG milliseconds) {
  LONGLONG days = milliseconds / kMillisecondsPerDay;
  LONGLONG ofDay = milliseconds % kMillisecondsPerDay;
  if (ofDay < 0) {
    ofDay += kMillisecondsPerDay;
    --days;
  }
  LONGLONG year = 0, month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  SYSTEMTIME time = {};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(ofDay / kMillisecondsPerHour);
  time.wMinute = static_cast<WORD>(ofDay / kMillisecondsPerMinute % 60);
  time.wSecond = static_cast<WORD>(ofDay / kMillisecondsPerSecond % 60);
  time.wMilliseconds = static_cast<WORD>(ofDay % kMillisecondsPerSecond);
  return time;
}

// The stamp cell in the machine's stamp section, with the section's handle, or null when
// the section cannot be created or mapped. The section is the spooler's, not its client's:
// it is made while the thread runs as the spooler, so that every job's start finds it.
LONGLONG volatile* OpenMachineStampCell(HANDLE* section) {
  *section = nullptr;
  HANDLE client = RevertToPrinterSelf();
  if (client == nullptr) return nullptr;
  *section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONGLONG),
                                RENDEZVOUS_STAMP_SECTION_NAME);
  LPVOID view = *section != nullptr ? MapViewOfFile(*section, FILE_MAP_WRITE, 0, 0, sizeof(LONGLONG)) : nullptr;
  ImpersonatePrinterClient(client);
  if (view == nullptr && *section != nullptr) {
    CloseHandle(*section);
    *section = nullptr;
  }
  return static_cast<LONGLONG volatile*>(view);
}

// The stamp cell of the process, chosen at its first call. Of threads racing through the
// first call one publishes its choice; the others give theirs up and take that one.
LONGLONG volatile* StampCell() {
  PVOID cell = InterlockedCompareExchangePointer(&gStampCell, nullptr, nullptr);
  if (cell != nullptr) return static_cast<LONGLONG volatile*>(cell);
  DWORD lastError = GetLastError();
  HANDLE section = nullptr;
  LONGLONG volatile* chosen = OpenMachineStampCell(&section);
  if (chosen == nullptr) chosen = &gProcessLastStamp;
  cell = InterlockedCompareExchangePointer(&gStampCell, const_cast<LONGLONG*>(chosen), nullptr);
  if (cell == nullptr) {
    cell = const_cast<LONGLONG*>(chosen);
  } else if (section != nullptr) {
    UnmapViewOfFile(const_cast<LONGLONG*>(chosen));
    CloseHandle(section);
  }
  SetLastError(lastError);
  return static_cast<LONGLONG volatile*>(cell);
}

// The local time, or one millisecond after the last stamp handed out when the clock has
// not moved past it; the result becomes the last stamp.
SYSTEMTIME TakeStampTime() {
  LONGLONG volatile* cell = StampCell();
  SYSTEMTIME now;
  GetLocalTime(&now);
  LONGLONG wanted = MillisecondsFromTime(now);
  LONGLONG stored = InterlockedCompareExchange64(cell, 0, 0);
  for (;;) {
    LONGLONG last = StampOfCell(stored);
    LONGLONG taken = wanted > last ? wanted : last + 1;
    LONGLONG seen = InterlockedCompareExchange64(cell, CellOfStamp(taken), stored);
    if (seen == stored) return TimeFromMilliseconds(taken);
    stored = seen;
  }
}

// Formats "<base>-<stamp>" into `name`. Both pointers are valid.
void FormatRendezvousName(LPCWSTR base, LPWSTR name) {
  SYSTEMTIME time = TakeStampTime();
  WCHAR stamp[kStampScratchCapacity] = {};
  BoundedFormat(stamp, kStampScratchCapacity, HCY_TEXT("%4d%02d%02d%02d%02d%02d%03d"), int{time.wYear},
                int{time.wMonth}, int{time.wDay}, int{time.wHour}, int{time.wMinute}, int{time.wSecond},
                int{time.wMilliseconds});
  BoundedFormat(name, RENDEZVOUS_NAME_CAPACITY, HCY_TEXT("%ws-%ws"), base, stamp);
}

}  // namespace

BOOL CreatePipeName(LPWSTR name) {
  if (name == nullptr) return FALSE;
  FormatRendezvousName(JOB_PIPE_BASE, name);
  return TRUE;
}

BOOL CreateUIMutexName(LPCWSTR base, LPWSTR name) {
  if (base == nullptr || name == nullptr) return FALSE;
  FormatRendezvousName(base, name);
  return TRUE;
}
