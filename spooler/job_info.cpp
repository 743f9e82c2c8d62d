#include "spooler/job_info.h"

#include <string.h>

#include <map>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace hcy::spooler {
namespace {

size_t TextBytes(const hcy::WideString& text) { return (text.size() + 1) * sizeof(WCHAR); }

// Places texts one after another from `cursor`.
struct Packer {
  BYTE* cursor;
  LPWSTR Place(const hcy::WideString& text) {
    memcpy(cursor, text.c_str(), TextBytes(text));
    LPWSTR placed = reinterpret_cast<LPWSTR>(cursor);
    cursor += TextBytes(text);
    return placed;
  }
  LPWSTR Place(const std::optional<hcy::WideString>& text) { return text ? Place(*text) : nullptr; }
};

const hcy::WideString kDatatype = SPOOLER_RAW_DATATYPE;
const hcy::WideString kPrintProcessor = SPOOLER_PRINT_PROCESSOR;
const hcy::WideString kDriver = SPOOLER_RAW_DRIVER;

JOB_INFO_1W Level1(const JobView& view, DWORD position, Packer* strings) {
  JOB_INFO_1W info{};
  info.JobId = view.id;
  info.pPrinterName = strings->Place(view.printer);
  info.pMachineName = nullptr;
  info.pUserName = strings->Place(view.user);
  info.pDocument = strings->Place(view.document);
  info.pDatatype = strings->Place(kDatatype);
  info.pStatus = nullptr;
  info.Status = view.status;
  info.Priority = kDefaultJobPriority;
  info.Position = position;
  info.TotalPages = view.totalPages;
  info.PagesPrinted = view.pagesPrinted;
  info.Submitted = view.submitted;
  return info;
}

// The user is also the one notified of the job's end, as Windows names it.
JOB_INFO_2W Level2(const JobView& view, DWORD position, Packer* strings) {
  JOB_INFO_2W info{};
  info.JobId = view.id;
  info.pPrinterName = strings->Place(view.printer);
  info.pMachineName = nullptr;
  info.pUserName = strings->Place(view.user);
  info.pDocument = strings->Place(view.document);
  info.pNotifyName = strings->Place(view.user);
  info.pDatatype = strings->Place(kDatatype);
  info.pPrintProcessor = strings->Place(kPrintProcessor);
  info.pParameters = strings->Place(view.parameters);
  info.pDriverName = strings->Place(kDriver);
  info.pDevMode = nullptr;
  info.pStatus = nullptr;
  info.pSecurityDescriptor = nullptr;
  info.Status = view.status;
  info.Priority = kDefaultJobPriority;
  info.Position = position;
  info.TotalPages = view.totalPages;
  info.Size = view.bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(view.bytes);
  info.Submitted = view.submitted;
  info.PagesPrinted = view.pagesPrinted;
  return info;
}

}  // namespace

bool JobInfoLevelSupported(DWORD level) { return level == 1 || level == 2; }

size_t JobInfoBytes(const hcy::WideString& printer, const hcy::WideString& user,
                    const std::optional<hcy::WideString>& document, const std::optional<hcy::WideString>& parameters,
                    DWORD level) {
  size_t bytes = TextBytes(printer) + TextBytes(user) + (document ? TextBytes(*document) : 0) + TextBytes(kDatatype);
  if (level == 1) return sizeof(JOB_INFO_1W) + bytes;
  return sizeof(JOB_INFO_2W) + bytes + TextBytes(user) + TextBytes(kPrintProcessor) +
         (parameters ? TextBytes(*parameters) : 0) + TextBytes(kDriver);
}

void WriteJobInfos(const std::vector<const JobView*>& views, const std::vector<DWORD>& positions, DWORD level,
                   BYTE* buffer) {
  size_t recordBytes = level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W);
  Packer strings{buffer + views.size() * recordBytes};
  for (size_t i = 0; i < views.size(); ++i) {
    BYTE* at = buffer + i * recordBytes;
    if (level == 1) {
      JOB_INFO_1W info = Level1(*views[i], positions[i], &strings);
      memcpy(at, &info, sizeof info);
    } else {
      JOB_INFO_2W info = Level2(*views[i], positions[i], &strings);
      memcpy(at, &info, sizeof info);
    }
  }
}

std::vector<DWORD> QueuePositions(const std::vector<JobView>& jobs) {
  std::vector<DWORD> positions;
  positions.reserve(jobs.size());
  auto less = [](const hcy::WideString& a, const hcy::WideString& b) { return lstrcmpiW(a.c_str(), b.c_str()) < 0; };
  std::map<hcy::WideString, DWORD, decltype(less)> seen(less);  // jobs so far, by printer
  for (const JobView& job : jobs) positions.push_back(++seen[job.printer]);
  return positions;
}

}  // namespace hcy::spooler
