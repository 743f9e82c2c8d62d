// Job records: what every spooler process of a machine root knows of a job, whichever
// process spooled it and whichever account runs it. A record is the file <id>.SHD in the
// records' folder beside the spool folder (spool_files.h): every account reads it, only the
// spool folder's account writes it, and the job's data stays in the private spool folder.
// The owner holds the record's lock for the job's life: a record nobody holds locked
// belongs to a job that has ended or to an owner that is gone, and is not a job. The owner
// maps it shared and keeps the job's changing words there, so that another process reads
// them; a process that may write the record (the spool folder's account, or root) sets the
// status bits of a SetJobW with atomic operations on its own mapping of the same file.
//
// Layout (native byte order, fixed): the header below, then the printer, port, user and
// document texts (UTF-16, no terminators), in that order, of the lengths the header gives.
// A record is published when its version word holds kJobRecordVersion; it is written in
// full before that word is stored, so a reader that sees the version sees the whole record.
// The job's parameters text (SetJobW level 2) is one of its changing words: a slot of fixed
// capacity in JobWords under its own sequence word, so that any process that may write the
// record changes it in place and every reader sees either the old text or the new one.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/host_file.h"

namespace hcy::spooler {

constexpr uint32_t kJobRecordMagic = 0x524A4348u;  // "HCJR"
constexpr uint32_t kJobRecordVersion = 2;

// The longest parameters text a job holds, in UTF-16 code units.
constexpr uint32_t kJobParametersCapacity = 255;

// The words of a job that change while it lives. Every access is atomic (see the
// Load/Store/Update helpers); the byte count is written by the owner alone, under an even
// / odd sequence word, since a 32-bit build has no lock-free 64-bit word on every target.
struct JobWords {
  uint32_t status;
  uint32_t totalPages;
  uint32_t pagesPrinted;
  uint32_t bytesSequence;  // odd while the owner changes the byte count
  uint32_t bytesLow;
  uint32_t bytesHigh;
  // Odd while a writer changes the parameters; a writer makes it odd by exchange, so two
  // writers of different processes take turns.
  uint32_t parametersSequence;
  uint32_t parametersChars;  // 0: no parameters; else the text's length + 1
  WCHAR parameters[kJobParametersCapacity];
};

struct JobRecordHeader {
  uint32_t magic;
  uint32_t version;  // 0 until the record is complete
  uint32_t id;
  uint32_t ownerPid;  // the process id of the owner
  // The job's account as a number: its uid on Linux. Windows has no uid: there it is the
  // relative id (last part) of the account's SID, and the user text is the account's name.
  uint32_t userUid;
  uint32_t hasDocument;
  SYSTEMTIME submitted;  // UTC
  JobWords words;
  uint32_t printerChars;
  uint32_t portChars;
  uint32_t userChars;
  uint32_t documentChars;
};

inline uint32_t LoadWord(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }
inline void StoreWord(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_RELEASE); }
// Replaces the word by change(old) atomically; returns the value stored.
template <typename Change>
uint32_t UpdateWord(uint32_t& word, Change change) {
  uint32_t old = LoadWord(word);
  uint32_t next = change(old);
  while (!__atomic_compare_exchange_n(&word, &old, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    next = change(old);
  }
  return next;
}
ULONGLONG LoadBytes(const JobWords& words);
// Only the job's owner calls it.
void StoreBytes(JobWords& words, ULONGLONG bytes);
// The parameters text as one writer left it; none when it was never set (or was cleared).
std::optional<hcy::WideString> LoadParameters(const JobWords& words);
// Replaces the parameters text, from any process that maps the words writable. False when
// the text exceeds kJobParametersCapacity (nothing changes then) or another writer holds
// the slot for longer than a writer ever needs (one that died while writing).
bool StoreParameters(JobWords& words, const std::optional<hcy::WideString>& text);

// A job as a record describes it: the fixed facts and a snapshot of its words.
struct JobView {
  DWORD id = 0;
  hcy::WideString printer;
  hcy::WideString port;
  hcy::WideString user;
  std::optional<hcy::WideString> document;
  uint32_t userUid = 0;  // as JobRecordHeader::userUid
  SYSTEMTIME submitted{};
  DWORD status = 0;
  DWORD totalPages = 0;
  DWORD pagesPrinted = 0;
  ULONGLONG bytes = 0;
  std::optional<hcy::WideString> parameters;
};

// The owner's side of a record: the open, locked file and its mapping.
struct OwnedJobRecord {
  HostFile file = kNoHostFile;  // holds the record's lock; kNoHostFile once it is withdrawn
  JobRecordHeader* mapped = nullptr;
  size_t mappedBytes = 0;
};

// Creates, locks, fills and publishes the record of `view` (its words are the view's), as
// the spooler itself. Returns a Win32 error code; on failure nothing is left behind.
DWORD CreateJobRecord(const JobView& view, OwnedJobRecord* record);
// Removes the record's file and lets go of its lock: no process finds the job any more.
// The mapping stays valid until ReleaseJobRecordMapping.
void WithdrawJobRecord(DWORD jobId, OwnedJobRecord* record);
void ReleaseJobRecordMapping(OwnedJobRecord* record);

// Reads the live record of job `jobId` (one whose owner holds its lock), as the spooler
// itself. False when there is none.
bool ReadJobRecord(DWORD jobId, JobView* view);
// Applies change(old) to the status word of job `jobId`'s live record (also when its owner
// is another process). `allowed` decides first, from the record as read: it returns
// ERROR_SUCCESS, or the error to refuse with, and nothing changes then. Returns
// ERROR_SUCCESS once changed; ERROR_INVALID_PARAMETER when there is no live record;
// ERROR_ACCESS_DENIED when this process's account may not write the record (the job's
// spooler runs as another account).
template <typename Allowed, typename Change>
DWORD ChangeJobRecordStatus(DWORD jobId, Allowed allowed, Change change);
// The same for any change of the live record's words: change(words) returns ERROR_SUCCESS
// or the error it failed with.
template <typename Allowed, typename Change>
DWORD ChangeJobRecordWords(DWORD jobId, Allowed allowed, Change change);

// The ids of the records in the records' folder, live or not, in rising order.
std::vector<DWORD> ListJobRecordIds();

// ---- implementation of the template ---------------------------------------------------------
// A live record mapped for writing; closed on destruction.
struct MappedJobRecord {
  HostFile file = kNoHostFile;
  JobRecordHeader* mapped = nullptr;
  size_t mappedBytes = 0;
  bool refused = false;  // the record could not be mapped because access was refused
  MappedJobRecord() = default;
  MappedJobRecord(const MappedJobRecord&) = delete;
  MappedJobRecord& operator=(const MappedJobRecord&) = delete;
  ~MappedJobRecord();
};
bool MapLiveJobRecord(DWORD jobId, bool writable, MappedJobRecord* record, JobView* view);

template <typename Allowed, typename Change>
DWORD ChangeJobRecordStatus(DWORD jobId, Allowed allowed, Change change) {
  return ChangeJobRecordWords(jobId, allowed, [&change](JobWords& words) -> DWORD {
    UpdateWord(words.status, change);
    return ERROR_SUCCESS;
  });
}

template <typename Allowed, typename Change>
DWORD ChangeJobRecordWords(DWORD jobId, Allowed allowed, Change change) {
  JobView view;
  if (!ReadJobRecord(jobId, &view)) return ERROR_INVALID_PARAMETER;
  if (DWORD refusal = allowed(view)) return refusal;
  // The facts `allowed` read never change, and a job id is never used again.
  MappedJobRecord record;
  if (!MapLiveJobRecord(jobId, true, &record, &view)) {
    return record.refused ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
  }
  return change(record.mapped->words);
}

}  // namespace hcy::spooler
