// The spooler host's storage on Windows across processes: job records, spool files, port
// locks and job ids, as two processes of one host folder see them. The suite's executable
// is the host: its folder is the host folder (the host's own DllMain, called at start, puts
// the host's registry in place of HKEY_LOCAL_MACHINE as winspool.drv does when loaded), and
// it starts itself with a role (main below) as the second process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "spooler/host_folder.h"
#include "spooler/job_ids.h"
#include "spooler/job_records.h"
#include "spooler/port_lock.h"
#include "spooler/port_lock_file.h"
#include "spooler/spool_files.h"
#include "spooler/spooler.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID);

namespace {

using hcy::spooler::HostFile;
using hcy::spooler::kNoHostFile;

// Longest a step of another process may take before the test gives up on it.
constexpr DWORD kStepMs = 20000;
constexpr DWORD kStatusSetByReader = JOB_STATUS_PAUSED | JOB_STATUS_BLOCKED_DEVQ;
constexpr int kIdsPerProcess = 300;

// ---- The second process ---------------------------------------------------------------------
// Roles, each `--role NAME READY PROCEED [ARG]`: READY and PROCEED are inherited event
// handles; the role sets READY once it holds what it makes and waits for PROCEED.

hcy::spooler::JobView RecordOf(DWORD id) {
  hcy::spooler::JobView view;
  view.id = id;
  view.printer = L"Storage Printer";
  view.port = L"STORAGE:";
  view.user = L"storage user";
  view.document = hcy::WideString(L"record of " + std::to_wstring(id));
  GetSystemTime(&view.submitted);
  view.status = JOB_STATUS_SPOOLING;
  view.bytes = 5;
  return view;
}

// Makes job ARG's record and spool file and holds them; once PROCEED is set, exits with
// the status word as its own mapping of the record shows it (the owner never withdraws
// the record: it ends as a killed owner would).
int OwnRecord(HANDLE ready, HANDLE proceed, DWORD id) {
  hcy::spooler::OwnedJobRecord record;
  if (DWORD error = hcy::spooler::CreateJobRecord(RecordOf(id), &record)) return 1000000 + static_cast<int>(error);
  HostFile spool = kNoHostFile;
  ULONGLONG bytes = 0;
  static const BYTE kData[] = {'h', 'e', 'l', 'l', 'o'};
  if (hcy::spooler::WriteSpoolFile(hcy::spooler::SpoolFilePath(id), kNoHostFile, kData, sizeof kData, &bytes, &spool) !=
      ERROR_SUCCESS) {
    return 2;
  }
  SetEvent(ready);
  WaitForSingleObject(proceed, INFINITE);
  return static_cast<int>(hcy::spooler::LoadWord(record.mapped->words.status));
}

// Takes port ARG, waiting as long as it is held, then sets READY and holds it until ended.
int HoldPort(HANDLE ready, HANDLE proceed, const std::wstring& port) {
  HostFile file = kNoHostFile;
  if (hcy::spooler::OpenPortLockFile(port, &file) != ERROR_SUCCESS) return 1;
  if (hcy::spooler::TakePort(file, true) != ERROR_SUCCESS) return 2;
  SetEvent(ready);
  WaitForSingleObject(proceed, INFINITE);
  return 0;
}

// Once PROCEED is set, takes kIdsPerProcess job ids and writes them to file ARG.
int TakeIds(HANDLE ready, HANDLE proceed, const std::wstring& path) {
  SetEvent(ready);
  WaitForSingleObject(proceed, INFINITE);
  std::vector<DWORD> ids(kIdsPerProcess);
  for (DWORD& id : ids) {
    if (hcy::spooler::TakeJobId(&id) != ERROR_SUCCESS) return 1;
  }
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (!out) return 2;
  bool written = fwrite(ids.data(), sizeof(DWORD), ids.size(), out) == ids.size();
  return fclose(out) == 0 && written ? 0 : 3;
}

int RunRole(int argc, wchar_t** argv) {
  if (argc < 6) return 100;
  std::wstring role = argv[2];
  HANDLE ready = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(argv[3], nullptr, 10)));
  HANDLE proceed = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(argv[4], nullptr, 10)));
  if (role == L"own-record") return OwnRecord(ready, proceed, wcstoul(argv[5], nullptr, 10));
  if (role == L"hold-port") return HoldPort(ready, proceed, argv[5]);
  if (role == L"take-ids") return TakeIds(ready, proceed, argv[5]);
  return 101;
}

// ---- The first process's side ---------------------------------------------------------------

std::wstring OwnPath() {
  WCHAR path[MAX_PATH];
  DWORD chars = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, chars);
}

// A second process in a role, ended (killed when still running) and its handles closed
// when the test lets go of it, whether the test passed or not.
class Peer {
 public:
  Peer(const wchar_t* role, const std::wstring& argument) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    ready_ = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    proceed_ = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    std::wstring command = L"\"" + OwnPath() + L"\" --role " + role + L" " +
                           std::to_wstring(reinterpret_cast<uintptr_t>(ready_)) + L" " +
                           std::to_wstring(reinterpret_cast<uintptr_t>(proceed_)) + L" \"" + argument + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (ready_ && proceed_ &&
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &started)) {
      CloseHandle(started.hThread);
      process_ = started.hProcess;
      id_ = started.dwProcessId;
    }
  }
  ~Peer() {
    if (process_) {
      TerminateProcess(process_, 99);
      WaitForSingleObject(process_, kStepMs);
      CloseHandle(process_);
    }
    if (ready_) CloseHandle(ready_);
    if (proceed_) CloseHandle(proceed_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return process_ != nullptr; }
  DWORD id() const { return id_; }
  // Whether the peer set READY within `ms` (false also when it ended first).
  bool Ready(DWORD ms = kStepMs) const {
    HANDLE either[] = {ready_, process_};
    return WaitForMultipleObjects(2, either, FALSE, ms) == WAIT_OBJECT_0;
  }
  void Proceed() const { SetEvent(proceed_); }
  // The exit code once the peer ended by itself, or -1.
  int Finish() const {
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process_, kStepMs) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  bool Kill() const {
    return TerminateProcess(process_, 98) && WaitForSingleObject(process_, kStepMs) == WAIT_OBJECT_0;
  }

 private:
  HANDLE ready_ = nullptr;
  HANDLE proceed_ = nullptr;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
};

bool FileExists(const hcy::WideString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool Listed(DWORD id) {
  std::vector<DWORD> ids = hcy::spooler::ListJobRecordIds();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

DWORD NewJobId() {
  DWORD id = 0;
  EXPECT_EQ(hcy::spooler::TakeJobId(&id), ERROR_SUCCESS);
  return id;
}

// Removes a folder and everything below it.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

// The host's storage starts empty; it and the host's registry are removed after the suite
// (the registry only then: it is this process's HKEY_LOCAL_MACHINE).
class HostStorage : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!Folder().empty()) RemoveTree(Folder() + L"\\spool");
  }
  void TearDown() override {
    if (Folder().empty()) return;
    RemoveTree(Folder() + L"\\spool");
    RegDeleteTreeW(HKEY_CURRENT_USER, SpoolerHostKeyPath(Folder()).c_str());
  }

 private:
  static std::wstring Folder() { return hcy::spooler::HostFolderPath(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostStorage);

TEST(HostStorage, RecordOfOneProcessIsReadAndChangedByAnother) {
  ASSERT_EQ(hcy::spooler::HostRegistryError(), 0u);
  DWORD id = NewJobId();
  Peer owner(L"own-record", std::to_wstring(id));
  ASSERT_TRUE(owner.started());
  ASSERT_TRUE(owner.Ready()) << "the owner could not make the record (exit " << owner.Finish() << ")";

  hcy::spooler::JobView view;
  ASSERT_TRUE(hcy::spooler::ReadJobRecord(id, &view)) << "another process's live record is not read";
  hcy::spooler::JobView made = RecordOf(id);
  EXPECT_EQ(view.printer, made.printer);
  EXPECT_EQ(view.port, made.port);
  EXPECT_EQ(view.user, made.user);
  EXPECT_EQ(view.document, made.document);
  EXPECT_EQ(view.status, static_cast<DWORD>(JOB_STATUS_SPOOLING));
  EXPECT_EQ(view.bytes, 5u);

  DWORD changed = hcy::spooler::ChangeJobRecordStatus(
      id, [](const hcy::spooler::JobView&) -> DWORD { return ERROR_SUCCESS; },
      [](uint32_t status) { return (status & ~JOB_STATUS_SPOOLING) | kStatusSetByReader; });
  ASSERT_EQ(changed, ERROR_SUCCESS);
  owner.Proceed();
  EXPECT_EQ(owner.Finish(), static_cast<int>(kStatusSetByReader)) << "the owner did not see the change";
}

// A record and a spool file live while their owner does; once it has ended, by itself or
// killed, the record is no job and the sweep removes both.
TEST(HostStorage, RecordAndSpoolFileLiveAsLongAsTheirOwner) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "owner killed" : "owner exited");
    DWORD id = NewJobId();
    hcy::WideString spoolFile = hcy::spooler::SpoolFilePath(id);
    {
      Peer owner(L"own-record", std::to_wstring(id));
      ASSERT_TRUE(owner.started());
      ASSERT_TRUE(owner.Ready()) << "the owner could not make the record (exit " << owner.Finish() << ")";
      hcy::spooler::RemoveStaleSpoolFiles();
      hcy::spooler::JobView view;
      EXPECT_TRUE(hcy::spooler::ReadJobRecord(id, &view)) << "the sweep took a live record";
      EXPECT_TRUE(FileExists(spoolFile)) << "the sweep took a live spool file";
      if (killed) {
        ASSERT_TRUE(owner.Kill());
      } else {
        owner.Proceed();
        ASSERT_NE(owner.Finish(), -1);
      }
    }
    hcy::spooler::JobView view;
    EXPECT_FALSE(hcy::spooler::ReadJobRecord(id, &view)) << "a record outlived its owner";
    hcy::spooler::RemoveStaleSpoolFiles();
    EXPECT_FALSE(Listed(id)) << "the sweep left the record";
    EXPECT_FALSE(FileExists(spoolFile)) << "the sweep left the spool file";
  }
}

// One port's lock (whatever the case of its name) is held by one process at a time, a
// waiter gets it once the holder lets go, and a killed holder's lock is free again.
TEST(HostStorage, PortLockIsOneProcesssAtATimeAndFreedWhenTheHolderDies) {
  HostFile mine = kNoHostFile;
  ASSERT_EQ(hcy::spooler::OpenPortLockFile(L"Storage:", &mine), ERROR_SUCCESS);
  ASSERT_EQ(hcy::spooler::TakePort(mine, false), ERROR_SUCCESS);

  Peer waiter(L"hold-port", L"STORAGE:");
  ASSERT_TRUE(waiter.started());
  EXPECT_FALSE(waiter.Ready(300)) << "the other process took the port while this one held it";
  hcy::spooler::CloseHostFile(&mine);
  ASSERT_TRUE(waiter.Ready()) << "the waiter did not get the port once it was let go";

  ASSERT_EQ(hcy::spooler::OpenPortLockFile(L"storage:", &mine), ERROR_SUCCESS);
  EXPECT_EQ(hcy::spooler::TakePort(mine, false), static_cast<DWORD>(ERROR_LOCK_VIOLATION))
      << "this process took the port while the other held it";
  ASSERT_TRUE(waiter.Kill());
  EXPECT_EQ(hcy::spooler::TakePort(mine, false), ERROR_SUCCESS) << "a killed holder's lock stayed";
  hcy::spooler::CloseHostFile(&mine);
}

TEST(HostStorage, JobIdsTakenByProcessesAtOnceNeverRepeat) {
  WCHAR temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  std::wstring base = std::wstring(temp) + L"halcyra-ids-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  std::vector<std::wstring> outputs = {base + L"1", base + L"2"};
  std::vector<std::unique_ptr<Peer>> takers;
  for (const std::wstring& output : outputs) {
    takers.push_back(std::make_unique<Peer>(L"take-ids", output));
    ASSERT_TRUE(takers.back()->started());
  }
  for (const auto& taker : takers) ASSERT_TRUE(taker->Ready());
  for (const auto& taker : takers) taker->Proceed();
  std::vector<DWORD> ids(kIdsPerProcess);
  for (DWORD& id : ids) ASSERT_EQ(hcy::spooler::TakeJobId(&id), ERROR_SUCCESS);
  for (size_t i = 0; i < takers.size(); ++i) {
    ASSERT_EQ(takers[i]->Finish(), 0);
    FILE* in = _wfopen(outputs[i].c_str(), L"rb");
    ASSERT_NE(in, nullptr);
    std::vector<DWORD> theirs(kIdsPerProcess);
    size_t read = fread(theirs.data(), sizeof(DWORD), theirs.size(), in);
    fclose(in);
    DeleteFileW(outputs[i].c_str());
    ASSERT_EQ(read, theirs.size());
    ids.insert(ids.end(), theirs.begin(), theirs.end());
  }
  std::set<DWORD> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size()) << "an id was handed out twice";
  EXPECT_EQ(distinct.count(0), 0u);
}

}  // namespace

// The host's own start, as when winspool.drv is loaded; then a role, or the suite.
int main(int argc, char** argv) {
  DllMain(GetModuleHandleW(nullptr), DLL_PROCESS_ATTACH, nullptr);
  int wideCount = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  if (wide && wideCount > 1 && wcscmp(wide[1], L"--role") == 0) return RunRole(wideCount, wide);
  LocalFree(wide);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
