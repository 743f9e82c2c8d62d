// StartDocPrinterW, WritePrinter, EndDocPrinter and AbortPrinter. A printer handle has at
// most one open document; the documents are kept here by handle value, apart from the
// handle table, and each holds the job it spools.
#include "spooler/documents.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <utility>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/job_spooling.h"
#include "spooler/printers.h"

namespace hcy::spooler {
namespace {

struct OpenDocument {
  std::shared_ptr<Job> job;     // null while StartDocPrinterW is making it
  hcy::spooler::Mutex writing;  // one WritePrinter at a time appends
};

struct Documents {
  hcy::spooler::Mutex lock;
  std::map<uintptr_t, std::shared_ptr<OpenDocument>> open;
};

Documents& TheDocuments() {
  static Documents* documents = new Documents();
  return *documents;
}

uintptr_t KeyOf(HANDLE printer) { return reinterpret_cast<uintptr_t>(printer); }

// The document open on the handle, or null.
std::shared_ptr<OpenDocument> FindDocument(HANDLE printer) {
  auto& documents = TheDocuments();
  std::lock_guard<hcy::spooler::Mutex> guard(documents.lock);
  auto found = documents.open.find(KeyOf(printer));
  return found == documents.open.end() || !found->second->job ? nullptr : found->second;
}

// Takes the document off the handle; null when none is open.
std::shared_ptr<OpenDocument> TakeDocument(HANDLE printer) {
  auto& documents = TheDocuments();
  std::lock_guard<hcy::spooler::Mutex> guard(documents.lock);
  auto found = documents.open.find(KeyOf(printer));
  if (found == documents.open.end() || !found->second->job) return nullptr;
  auto document = std::move(found->second);
  documents.open.erase(found);
  return document;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A printer handle that stands for one printer (a server handle has no documents).
bool LookUpPrinterOnly(HANDLE printer, PrinterHandleInfo* info) {
  return LookUpPrinterHandle(printer, info) && !info->server;
}

DWORD CheckDocInfo(DWORD level, const BYTE* docInfo) {
  if (level != 1) return ERROR_INVALID_LEVEL;
  if (!docInfo) return ERROR_INVALID_PARAMETER;
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(docInfo);
  if (doc->pOutputFile && *doc->pOutputFile) return ERROR_INVALID_PARAMETER;
  if (doc->pDatatype && *doc->pDatatype && lstrcmpiW(doc->pDatatype, SPOOLER_RAW_DATATYPE) != 0) {
    return ERROR_INVALID_DATATYPE;
  }
  return ERROR_SUCCESS;
}

DWORD StartDocument(HANDLE printer, const PrinterHandleInfo& handle, const DOC_INFO_1W& doc, DWORD* jobId) {
  auto& documents = TheDocuments();
  auto document = std::make_shared<OpenDocument>();
  {
    std::lock_guard<hcy::spooler::Mutex> guard(documents.lock);
    if (!documents.open.emplace(KeyOf(printer), document).second) return ERROR_INVALID_PRINTER_STATE;
  }
  JobStart start;
  start.printer = handle.printer;
  if (doc.pDocName) start.document = hcy::WideString(doc.pDocName);
  DWORD error = OpenCallerAsJobUser(&start.token, &start.userName, &start.userUid);
  std::shared_ptr<Job> job;
  if (error == ERROR_SUCCESS) error = BeginJob(std::move(start), &job);
  std::lock_guard<hcy::spooler::Mutex> guard(documents.lock);
  if (error != ERROR_SUCCESS) {
    documents.open.erase(KeyOf(printer));
    return error;
  }
  document->job = job;
  *jobId = job->id;
  return ERROR_SUCCESS;
}

// Takes the document off the printer handle and ends its job with `finish` (a Win32 error
// code), once no WritePrinter appends any more.
template <typename Finish>
BOOL FinishDocument(HANDLE printer, Finish finish) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterOnly(printer, &handle)) return Fail(ERROR_INVALID_HANDLE);
  auto document = TakeDocument(printer);
  if (!document) return Fail(ERROR_SPL_NO_STARTDOC);
  std::lock_guard<hcy::spooler::Mutex> writing(document->writing);
  DWORD error = finish(document->job);
  if (error != ERROR_SUCCESS) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace

void EndOpenDocument(HANDLE printer) {
  if (auto document = TakeDocument(printer)) {
    std::lock_guard<hcy::spooler::Mutex> writing(document->writing);
    QueueJob(document->job);
  }
}

}  // namespace hcy::spooler

using namespace hcy::spooler;

extern "C" DWORD WINAPI StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE docInfo) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterOnly(printer, &handle)) return Fail(ERROR_INVALID_HANDLE);
  DWORD error = CheckDocInfo(level, docInfo);
  if (error != ERROR_SUCCESS) return Fail(error);
  DWORD jobId = 0;
  error = StartDocument(printer, handle, *reinterpret_cast<const DOC_INFO_1W*>(docInfo), &jobId);
  if (error != ERROR_SUCCESS) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return jobId;
}

extern "C" BOOL WINAPI WritePrinter(HANDLE printer, LPVOID buffer, DWORD bufferSize, LPDWORD written) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterOnly(printer, &handle)) return Fail(ERROR_INVALID_HANDLE);
  if (!written || (!buffer && bufferSize)) return Fail(ERROR_INVALID_PARAMETER);
  *written = 0;
  auto document = FindDocument(printer);
  if (!document) return Fail(ERROR_SPL_NO_STARTDOC);
  std::lock_guard<hcy::spooler::Mutex> writing(document->writing);
  DWORD error = AppendJobData(*document->job, buffer, bufferSize);
  if (error != ERROR_SUCCESS) return Fail(error);
  *written = bufferSize;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL WINAPI EndDocPrinter(HANDLE printer) { return FinishDocument(printer, QueueJob); }

extern "C" BOOL WINAPI AbortPrinter(HANDLE printer) {
  return FinishDocument(printer, [](const std::shared_ptr<Job>& job) {
    AbandonJob(job);
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

// Pages mean nothing to raw data, but a page begun counts as one of the job's pages.
extern "C" BOOL WINAPI StartPagePrinter(HANDLE printer) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterOnly(printer, &handle)) return Fail(ERROR_INVALID_HANDLE);
  auto document = FindDocument(printer);
  if (!document) return Fail(ERROR_SPL_NO_STARTDOC);
  Job& job = *document->job;
  UpdateWord(job.words->totalPages, [](uint32_t pages) { return pages + 1; });
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

extern "C" BOOL WINAPI EndPagePrinter(HANDLE printer) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterOnly(printer, &handle)) return Fail(ERROR_INVALID_HANDLE);
  if (!FindDocument(printer)) return Fail(ERROR_SPL_NO_STARTDOC);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
