// The registry shared between processes and threads: changes of another process are seen,
// concurrent changes are all kept, and a process that may not write the registry folder
// can read but not change it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/registry/registry_linux_util.h"

namespace hcy::test {
namespace {

// A pipe one side waits on until the other closes its end.
struct Gate {
  int fds[2] = {-1, -1};
  Gate() { EXPECT_EQ(pipe(fds), 0); }
  ~Gate() {
    CloseWaitEnd();
    Open();
  }
  void Open() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  void CloseWaitEnd() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void Wait() {
    Open();  // a child's copy of the write end must not keep the gate shut
    char byte;
    while (read(fds[0], &byte, 1) < 0) {
    }
  }
};

std::vector<BYTE> Number(unsigned value) {
  return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), 0, 0};
}

TEST(RegistrySharing, ChangesOfAnotherProcessAreSeen) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Shared"));
  HKEY doomed = CreateKey(key, HCY_TEXT("Doomed"));
  ASSERT_EQ(SetValue(key, HCY_TEXT("Before"), REG_BINARY, {1}), ERROR_SUCCESS);
  ASSERT_EQ(QueryValue(key, HCY_TEXT("Before")).error, ERROR_SUCCESS);  // this process has read the registry

  int child = RunInChild([] {
    HKEY shared = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Shared"), 0, KEY_ALL_ACCESS, &shared) != ERROR_SUCCESS) return 1;
    if (SetValue(shared, HCY_TEXT("FromChild"), REG_SZ, Utf16Bytes(HCY_TEXT("hello"))) != ERROR_SUCCESS) return 2;
    if (RegDeleteValueW(shared, HCY_TEXT("Before")) != ERROR_SUCCESS) return 3;
    if (!CreateKey(shared, HCY_TEXT("New"))) return 4;
    if (RegDeleteKeyW(shared, HCY_TEXT("Doomed")) != ERROR_SUCCESS) return 5;
    return 0;
  });
  ASSERT_EQ(child, 0);

  EXPECT_EQ(QueryValue(key, HCY_TEXT("FromChild")).data, Utf16Bytes(HCY_TEXT("hello")));
  EXPECT_EQ(QueryValue(key, HCY_TEXT("Before")).error, ERROR_FILE_NOT_FOUND);
  HKEY created = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key, HCY_TEXT("New"), 0, KEY_READ, &created), ERROR_SUCCESS);
  EXPECT_EQ(QueryValue(doomed, nullptr).error, ERROR_KEY_DELETED);
  for (HKEY open : {key, doomed, created}) RegCloseKey(open);
}

TEST(RegistrySharing, AChildSeesChangesMadeAfterItStarted) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Shared"));
  ASSERT_EQ(SetValue(key, HCY_TEXT("v"), REG_BINARY, {1}), ERROR_SUCCESS);
  Gate written;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(30);
    written.Wait();  // the registry cached before the fork is out of date by now
    _exit(QueryValue(key, HCY_TEXT("v")).data == std::vector<BYTE>{2} ? 0 : 1);
  }
  written.CloseWaitEnd();
  EXPECT_EQ(SetValue(key, HCY_TEXT("v"), REG_BINARY, {2}), ERROR_SUCCESS);
  written.Open();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  RegCloseKey(key);
}

TEST(RegistrySharing, ConcurrentWritersLoseNoChange) {
  constexpr unsigned kProcesses = 4;
  constexpr unsigned kThreads = 4;
  constexpr unsigned kEach = 15;
  TempMachineRoot root;
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Busy")));

  // One writer: its own values in the shared key and a key of its own.
  auto writer = [](unsigned id) {
    HKEY busy = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Busy"), 0, KEY_ALL_ACCESS, &busy) != ERROR_SUCCESS) return 1;
    for (unsigned i = 0; i < kEach; ++i) {
      WideString name = HCY_TEXT("w") + WideString(1, WCHAR(HCY_TEXT('A') + id)) + WideString(1, WCHAR(HCY_TEXT('a') + i));
      if (SetValue(busy, name.c_str(), REG_DWORD, Number(id * 100 + i)) != ERROR_SUCCESS) return 2;
    }
    WideString own = HCY_TEXT("Own") + WideString(1, WCHAR(HCY_TEXT('A') + id));
    HKEY mine = CreateKey(busy, own.c_str());
    if (!mine) return 3;
    RegCloseKey(mine);
    RegCloseKey(busy);
    return 0;
  };

  // Children first, all held at a gate, so no thread of this process runs while forking.
  Gate start;
  std::vector<pid_t> children;
  for (unsigned p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);
      start.Wait();
      _exit(writer(p));
    }
    children.push_back(pid);
  }
  start.CloseWaitEnd();
  std::vector<std::thread> threads;
  std::vector<int> threadResults(kThreads, -1);
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { threadResults[t] = writer(kProcesses + t); });
  }
  start.Open();
  for (std::thread& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int result : threadResults) EXPECT_EQ(result, 0);

  ASSERT_TRUE(ForgetRegistry(root));
  HKEY busy = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Busy"), 0, KEY_READ, &busy), ERROR_SUCCESS);
  DWORD values = 0, subKeys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(busy, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, (kProcesses + kThreads) * kEach);
  EXPECT_EQ(subKeys, kProcesses + kThreads);
  for (unsigned id = 0; id < kProcesses + kThreads; ++id) {
    for (unsigned i = 0; i < kEach; ++i) {
      WideString name = HCY_TEXT("w") + WideString(1, WCHAR(HCY_TEXT('A') + id)) + WideString(1, WCHAR(HCY_TEXT('a') + i));
      EXPECT_EQ(QueryValue(busy, name.c_str()).data, Number(id * 100 + i));
    }
  }
  RegCloseKey(busy);
}

TEST(RegistrySharing, WithoutWriteAccessReadsWorkAndChangesAreRefused) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Guarded"));
  ASSERT_EQ(SetValue(key, HCY_TEXT("v"), REG_BINARY, {1}), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string before = ReadText(RegistryFile(root));
  const std::string folder = root.At("registry");
  bool asRoot = geteuid() == 0;
  // As root, the child becomes an ordinary user, who may read but not write the folder;
  // otherwise the folder itself is made read-only for the child's run.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  if (!asRoot) {
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  }

  int child = RunInChild([&root, asRoot] {
    if (asRoot && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    if (!ForgetRegistry(root)) return 11;  // read the file as this user
    HKEY read = nullptr, any = nullptr, write = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Guarded"), 0, KEY_READ, &read) != ERROR_SUCCESS) return 1;
    if (QueryValue(read, HCY_TEXT("v")).data != std::vector<BYTE>{1}) return 2;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Guarded"), 0, KEY_SET_VALUE, &write) != ERROR_ACCESS_DENIED) return 3;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Guarded"), 0, MAXIMUM_ALLOWED, &any) != ERROR_SUCCESS) return 4;
    if (SetValue(any, HCY_TEXT("v"), REG_BINARY, {2}) != ERROR_ACCESS_DENIED) return 5;  // granted reading only
    if (SetValue(HKEY_LOCAL_MACHINE, HCY_TEXT("v"), REG_BINARY, {2}) != ERROR_ACCESS_DENIED) return 6;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("New"), 0, nullptr, 0, KEY_READ, nullptr, &write, nullptr) !=
        ERROR_ACCESS_DENIED)
      return 7;
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, HCY_TEXT("Guarded")) != ERROR_ACCESS_DENIED) return 8;
    return 0;
  });
  if (!asRoot) chmod(folder.c_str(), 0755);
  EXPECT_EQ(child, 0);
  EXPECT_EQ(ReadText(RegistryFile(root)), before);
}

}  // namespace
}  // namespace hcy::test
