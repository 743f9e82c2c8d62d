#include "spooler/job_records.h"

#if !defined(_WIN32)
#include <sched.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "spooler/as_spooler.h"
#include "spooler/job_record_map.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {
namespace {

constexpr char kRecordSuffix[] = ".SHD";

std::string RecordFileName(DWORD jobId) {
  char name[24];
  snprintf(name, sizeof name, "%u%s", static_cast<unsigned>(jobId), kRecordSuffix);
  return name;
}

size_t RecordBytes(const JobView& view) {
  size_t chars =
      view.printer.size() + view.port.size() + view.user.size() + (view.document ? view.document->size() : 0);
  return sizeof(JobRecordHeader) + chars * sizeof(WCHAR);
}

// Reads the view out of a complete mapping of `bytes` bytes; false for one that is not a
// published record of job `jobId`.
bool ParseRecord(const JobRecordHeader* header, size_t bytes, DWORD jobId, JobView* view) {
  if (bytes < sizeof(JobRecordHeader) || header->magic != kJobRecordMagic) return false;
  if (LoadWord(header->version) != kJobRecordVersion || header->id != jobId) return false;
  uint64_t chars = uint64_t{header->printerChars} + header->portChars + header->userChars + header->documentChars;
  if (sizeof(JobRecordHeader) + chars * sizeof(WCHAR) > bytes) return false;
  const WCHAR* text = reinterpret_cast<const WCHAR*>(header + 1);
  auto take = [&text](uint32_t count) {
    hcy::WideString part(text, count);
    text += count;
    return part;
  };
  view->id = header->id;
  view->printer = take(header->printerChars);
  view->port = take(header->portChars);
  view->user = take(header->userChars);
  hcy::WideString document = take(header->documentChars);
  view->document.reset();
  if (header->hasDocument) view->document = std::move(document);
  view->userUid = header->userUid;
  view->submitted = header->submitted;
  view->status = LoadWord(header->words.status);
  view->totalPages = LoadWord(header->words.totalPages);
  view->pagesPrinted = LoadWord(header->words.pagesPrinted);
  view->bytes = LoadBytes(header->words);
  view->parameters = LoadParameters(header->words);
  return true;
}

}  // namespace

ULONGLONG LoadBytes(const JobWords& words) {
  for (;;) {
    uint32_t before = LoadWord(words.bytesSequence);
    uint32_t low = LoadWord(words.bytesLow);
    uint32_t high = LoadWord(words.bytesHigh);
    if ((before & 1) == 0 && LoadWord(words.bytesSequence) == before) {
      return (ULONGLONG{high} << 32) | low;
    }
  }
}

void StoreBytes(JobWords& words, ULONGLONG bytes) {
  uint32_t sequence = LoadWord(words.bytesSequence);
  StoreWord(words.bytesSequence, sequence + 1);
  StoreWord(words.bytesLow, static_cast<uint32_t>(bytes));
  StoreWord(words.bytesHigh, static_cast<uint32_t>(bytes >> 32));
  StoreWord(words.bytesSequence, sequence + 2);
}

namespace {

// A writer holds the slot for one copy of at most kJobParametersCapacity units; a slot held
// across this many looks belongs to a writer that died while writing.
constexpr int kParametersPatience = 1 << 20;

void Pause(int attempt) {
  if (attempt % 64 == 63) {
#if defined(_WIN32)
    SwitchToThread();
#else
    sched_yield();
#endif
  }
}

}  // namespace

std::optional<hcy::WideString> LoadParameters(const JobWords& words) {
  for (int attempt = 0; attempt < kParametersPatience; Pause(attempt++)) {
    uint32_t before = LoadWord(words.parametersSequence);
    if (before & 1) continue;
    // Acquire loads of the text keep the second look at the sequence word after them (no
    // fence: ThreadSanitizer does not model fences).
    uint32_t chars = __atomic_load_n(&words.parametersChars, __ATOMIC_ACQUIRE);
    if (chars > kJobParametersCapacity + 1) chars = 0;  // a torn read, retried below
    hcy::WideString text(chars > 0 ? chars - 1 : 0, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = __atomic_load_n(&words.parameters[i], __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&words.parametersSequence, __ATOMIC_RELAXED) != before) continue;
    if (chars == 0) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

bool StoreParameters(JobWords& words, const std::optional<hcy::WideString>& text) {
  if (text && text->size() > kJobParametersCapacity) return false;
  uint32_t sequence = LoadWord(words.parametersSequence);
  for (int attempt = 0;; Pause(attempt++)) {
    if (attempt == kParametersPatience) return false;
    if (sequence & 1) {
      sequence = LoadWord(words.parametersSequence);
      continue;
    }
    if (__atomic_compare_exchange_n(&words.parametersSequence, &sequence, sequence + 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      break;
    }
  }
  // Release stores keep the odd sequence word ahead of every unit of the new text.
  size_t chars = text ? text->size() : 0;
  for (size_t i = 0; i < chars; ++i) __atomic_store_n(&words.parameters[i], (*text)[i], __ATOMIC_RELEASE);
  __atomic_store_n(&words.parametersChars, text ? static_cast<uint32_t>(chars + 1) : 0u, __ATOMIC_RELEASE);
  StoreWord(words.parametersSequence, sequence + 2);
  return true;
}

DWORD CreateJobRecord(const JobView& view, OwnedJobRecord* record) {
  AsSpooler self;
  *record = OwnedJobRecord{};
  std::string name = RecordFileName(view.id);
  DWORD error = ERROR_SUCCESS;
  HostFile file = CreateRecordFile(name, &error);
  if (file == kNoHostFile) return error;
  size_t bytes = RecordBytes(view);
  JobRecordHeader* header = MapNewRecord(file, bytes, &error);
  if (!header) {
    RemoveRecordFile(name);
    CloseHostFile(&file);
    return error;
  }
  header->magic = kJobRecordMagic;
  header->id = view.id;
  header->ownerPid = OwnProcessId();
  header->userUid = view.userUid;
  header->hasDocument = view.document ? 1 : 0;
  header->submitted = view.submitted;
  header->words.status = view.status;
  header->words.totalPages = view.totalPages;
  header->words.pagesPrinted = view.pagesPrinted;
  StoreBytes(header->words, view.bytes);
  StoreParameters(header->words, view.parameters);  // fits: the view's text came from a slot
  header->printerChars = static_cast<uint32_t>(view.printer.size());
  header->portChars = static_cast<uint32_t>(view.port.size());
  header->userChars = static_cast<uint32_t>(view.user.size());
  header->documentChars = view.document ? static_cast<uint32_t>(view.document->size()) : 0;
  WCHAR* text = reinterpret_cast<WCHAR*>(header + 1);
  for (const hcy::WideString* part : {&view.printer, &view.port, &view.user}) {
    text = std::copy(part->begin(), part->end(), text);
  }
  if (view.document) std::copy(view.document->begin(), view.document->end(), text);
  StoreWord(header->version, kJobRecordVersion);
  record->file = file;
  record->mapped = header;
  record->mappedBytes = bytes;
  return ERROR_SUCCESS;
}

void WithdrawJobRecord(DWORD jobId, OwnedJobRecord* record) {
  if (record->file == kNoHostFile) return;
  {
    AsSpooler self;
    RemoveRecordFile(RecordFileName(jobId));
  }
  CloseHostFile(&record->file);  // lets go of the lock
}

void ReleaseJobRecordMapping(OwnedJobRecord* record) {
  if (record->mapped) UnmapRecord(record->mapped, record->mappedBytes);
  record->mapped = nullptr;
  record->mappedBytes = 0;
}

MappedJobRecord::~MappedJobRecord() {
  if (mapped) UnmapRecord(mapped, mappedBytes);
  CloseHostFile(&file);
}

bool MapLiveJobRecord(DWORD jobId, bool writable, MappedJobRecord* record, JobView* view) {
  AsSpooler self;
  record->file = OpenRecordFile(RecordFileName(jobId), writable);
  if (record->file != kNoHostFile) record->mapped = MapLiveRecord(record->file, writable, &record->mappedBytes);
  if (!record->mapped) {
    record->refused = RefusedAccess();
    return false;
  }
  return ParseRecord(record->mapped, record->mappedBytes, jobId, view);
}

bool ReadJobRecord(DWORD jobId, JobView* view) {
  MappedJobRecord record;
  return MapLiveJobRecord(jobId, false, &record, view);
}

std::vector<DWORD> ListJobRecordIds() {
  std::vector<std::string> names;
  {
    AsSpooler self;
    names = ListRecordFolder(kRecordSuffix);
  }
  std::vector<DWORD> ids;
  for (const std::string& name : names) {
    char* end = nullptr;
    unsigned long id = strtoul(name.c_str(), &end, 10);
    if (end && strcmp(end, kRecordSuffix) == 0 && id > 0 && id <= 0xFFFFFFFFul) ids.push_back(static_cast<DWORD>(id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace hcy::spooler
