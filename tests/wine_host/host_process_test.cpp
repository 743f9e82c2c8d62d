// The Windows spooler host as a process loads it: winspool.drv and spoolss.dll copied into
// a folder of their own, loaded by path. The host folder is that folder, its registry is
// private (HKLM goes to the host's key below HKCU from the load on), it starts with no
// monitor registered and lists its own ports, it loads monitor libraries only by file name
// from its System32 folder, and spoolss.dll passes its calls to the host.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "spooler/spooler.h"
#include "tests/support/wine.h"

namespace {

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

std::wstring OwnFolder() {
  WCHAR path[MAX_PATH];
  DWORD chars = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return FolderOf(std::wstring(path, chars));
}

// The entry `name` of `module`, typed as T (the declaration in spooler/spooler.h).
template <class T>
T Entry(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Runs `command` and gives its exit code, or -1 when it cannot be started.
int ExitCodeOf(std::wstring command) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// Wine loads its own winspool.drv and spoolss.dll even for a path unless told to prefer the
// files (WINEDLLOVERRIDES="winspool.drv,spoolss=n,b" for a program in a host folder). Its
// loader reads the overrides of the prefix's settings at each load, so the suite sets them
// there for its run (the prefix is the test run's own) and takes them out again at its end.
constexpr wchar_t kWineOverrides[] = L"Software\\Wine\\DllOverrides";
constexpr const wchar_t* kHostLibraries[] = {L"winspool.drv", L"spoolss"};

void PreferNativeSpoolerLibraries(bool prefer) {
  HKEY overrides = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kWineOverrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &overrides, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  static const WCHAR kOrder[] = L"native,builtin";
  for (const wchar_t* name : kHostLibraries) {
    if (prefer) {
      RegSetValueExW(overrides, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(kOrder), sizeof kOrder);
    } else {
      RegDeleteValueW(overrides, name);
    }
  }
  RegCloseKey(overrides);
}

// The host folder, made once for the whole suite, and the host loaded from it for the
// process's life (its registry override lasts as long). The folder lies in the user's
// temporary folder; the loaded libraries cannot be removed while the process runs, so only
// the host's registry key is removed at the end.
class HostProcess : public ::testing::Environment {
 public:
  void SetUp() override {
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"halcyra-host-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    CreateDirectoryW((folder_ + L"\\System32").c_str(), nullptr);
    if (hcy::test::RunningOnWine()) PreferNativeSpoolerLibraries(true);
    std::wstring built = OwnFolder() + L"\\host\\";
    for (const wchar_t* name : {L"winspool.drv", L"spoolss.dll"}) {
      if (!CopyFileW((built + name).c_str(), (folder_ + L"\\" + name).c_str(), FALSE)) return;
    }
    host_ = LoadLibraryExW((folder_ + L"\\winspool.drv").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  void TearDown() override {
    if (hcy::test::RunningOnWine()) PreferNativeSpoolerLibraries(false);
    if (!host_) return;
    RegDeleteTreeW(HKEY_CURRENT_USER, SpoolerHostKeyPath(folder_).c_str());
  }

  static HMODULE host_;
  static std::wstring folder_;
};

HMODULE HostProcess::host_ = nullptr;
std::wstring HostProcess::folder_;

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new HostProcess);

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(HostProcess::host_, nullptr) << "the host could not be copied or loaded"; }
  template <class T>
  T Call(const char* name) {
    T entry = Entry<T>(HostProcess::host_, name);
    EXPECT_NE(entry, nullptr) << name << " is not exported";
    return entry;
  }
  const std::wstring& folder() const { return HostProcess::folder_; }
  // Starts the host for the test; it is stopped at the test's end, also when it fails.
  bool Start() {
    auto start = Call<decltype(&SpoolerStart)>("SpoolerStart");
    stop_ = Call<decltype(&SpoolerStop)>("SpoolerStop");
    return start && stop_ && start();
  }
  void TearDown() override {
    if (stop_) stop_();
  }

 private:
  decltype(&SpoolerStop) stop_ = nullptr;
};

TEST_F(HostProcessTest, HostAndSystemFoldersFollowTheSystemDirectorysSizeProtocol) {
  struct Case {
    const char* call;
    std::wstring expected;
  } cases[] = {{"SpoolerHostFolder", folder()}, {"SpoolerSystemFolder", folder() + L"\\System32"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    auto call = Call<decltype(&SpoolerHostFolder)>(c.call);
    ASSERT_NE(call, nullptr);
    DWORD length = static_cast<DWORD>(c.expected.size());
    WCHAR small[1] = {L'x'};
    EXPECT_EQ(call(small, 1), length + 1);  // the size needed, terminator included
    EXPECT_EQ(small[0], L'x');              // and nothing written
    std::wstring exact(length + 1, L'?');
    EXPECT_EQ(call(exact.data(), length), length + 1);  // no room for the terminator
    ASSERT_EQ(call(exact.data(), length + 1), length);
    EXPECT_EQ(exact.c_str(), c.expected);
  }
}

TEST_F(HostProcessTest, LocalMachineIsTheHostsKeyBelowTheCurrentUser) {
  std::wstring subkey = L"Software\\Halcyra host process test " + std::to_wstring(GetCurrentProcessId());
  HKEY created = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
      ERROR_SUCCESS);
  RegCloseKey(created);

  HKEY seen = nullptr;
  std::wstring below = SpoolerHostKeyPath(folder()) + L"\\" + subkey;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, below.c_str(), 0, KEY_READ, &seen), ERROR_SUCCESS) << "not under HKCU";
  if (seen) RegCloseKey(seen);
  // Another process, which has not loaded the host, sees the system's HKLM: the key is not
  // there, while a key every system has is.
  EXPECT_EQ(ExitCodeOf(L"reg.exe query \"HKLM\\Software\\Microsoft\""), 0) << "reg.exe cannot read the system's HKLM";
  EXPECT_NE(ExitCodeOf(L"reg.exe query \"HKLM\\" + subkey + L"\""), 0) << "the key reached the system's HKLM";
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, subkey.c_str());
}

TEST_F(HostProcessTest, StartsWithNoMonitorAndListsItsOwnPorts) {
  auto count = Call<decltype(&SpoolerMonitorCount)>("SpoolerMonitorCount");
  auto enumPorts = Call<decltype(&EnumPortsW)>("EnumPortsW");
  ASSERT_TRUE(count && enumPorts);
  ASSERT_TRUE(Start()) << GetLastError();
  EXPECT_EQ(count(), 0u);

  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(enumPorts(nullptr, 1, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::string buffer(needed, '\0');
  ASSERT_TRUE(enumPorts(nullptr, 1, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &returned));
  std::wstring names;
  auto* ports = reinterpret_cast<PORT_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) names += std::wstring(ports[i].pName) + L" ";
  EXPECT_EQ(names, L"LPT1: COM1: FILE: ");

  // The host's system folder holds SPOOLSS.DLL, which passes its calls to this host.
  HMODULE spoolss =
      LoadLibraryExW((folder() + L"\\System32\\SPOOLSS.DLL").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(spoolss, nullptr) << "no SPOOLSS.DLL in the host's system folder: " << GetLastError();
  auto forwarded = Entry<decltype(&EnumPortsW)>(spoolss, "EnumPortsW");
  ASSERT_NE(forwarded, nullptr);
  DWORD forwardedNeeded = 0;
  EXPECT_FALSE(forwarded(nullptr, 1, nullptr, 0, &forwardedNeeded, &returned));
  EXPECT_EQ(forwardedNeeded, needed);
  FreeLibrary(spoolss);
}

TEST_F(HostProcessTest, MonitorLibrariesAreFileNamesInTheHostsSystemFolder) {
  auto addMonitor = Call<decltype(&AddMonitorW)>("AddMonitorW");
  ASSERT_NE(addMonitor, nullptr);
  // A library beside the host but not in its System32 folder.
  ASSERT_TRUE(CopyFileW((OwnFolder() + L"\\host\\spoolss.dll").c_str(), (folder() + L"\\beside.dll").c_str(), FALSE));
  struct Case {
    const wchar_t* library;
    DWORD error;
  } cases[] = {
      {L"..\\beside.dll", ERROR_INVALID_NAME},
      {L"C:\\Windows\\System32\\localspl.dll", ERROR_INVALID_NAME},
      {L"beside.dll", ERROR_MOD_NOT_FOUND},
  };
  ASSERT_TRUE(Start()) << GetLastError();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "library " << std::string(c.library, c.library + wcslen(c.library)));
    std::wstring name = L"Test Monitor";
    MONITOR_INFO_2W info = {name.data(), nullptr, const_cast<LPWSTR>(c.library)};
    EXPECT_FALSE(addMonitor(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(HostProcessTest, RevertAndImpersonateLeaveAThreadThatImpersonatedNobodyAsItWas) {
  auto revert = Call<decltype(&RevertToPrinterSelf)>("RevertToPrinterSelf");
  auto impersonate = Call<decltype(&ImpersonatePrinterClient)>("ImpersonatePrinterClient");
  ASSERT_TRUE(revert && impersonate);
  HANDLE token = revert();
  ASSERT_NE(token, nullptr) << GetLastError();
  EXPECT_TRUE(impersonate(token));
  HANDLE thread = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));

  // Impersonating the process's own token: RevertToPrinterSelf hands that impersonation
  // back and ends it; ImpersonatePrinterClient takes it up again.
  HANDLE self = nullptr;
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  token = revert();
  ASSERT_NE(token, nullptr) << GetLastError();
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &self));
  EXPECT_TRUE(impersonate(token));
  EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &self));
  if (self) CloseHandle(self);
  RevertToSelf();
}

TEST_F(HostProcessTest, SpoolsAJobAsTheCallersAccount) {
  auto addPrinter = Call<decltype(&AddPrinterW)>("AddPrinterW");
  auto deletePrinter = Call<decltype(&DeletePrinter)>("DeletePrinter");
  auto closePrinter = Call<decltype(&ClosePrinter)>("ClosePrinter");
  auto startDoc = Call<decltype(&StartDocPrinterW)>("StartDocPrinterW");
  auto write = Call<decltype(&WritePrinter)>("WritePrinter");
  auto endDoc = Call<decltype(&EndDocPrinter)>("EndDocPrinter");
  auto getJob = Call<decltype(&GetJobW)>("GetJobW");
  ASSERT_TRUE(addPrinter && deletePrinter && closePrinter && startDoc && write && endDoc && getJob);
  ASSERT_TRUE(Start()) << GetLastError();
  std::wstring name = L"Host Test Printer", port = L"FILE:", driver = SPOOLER_RAW_DRIVER,
               processor = SPOOLER_PRINT_PROCESSOR;
  PRINTER_INFO_2W info = {};
  info.pPrinterName = name.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  info.pPrintProcessor = processor.data();
  HANDLE printer = addPrinter(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(printer, nullptr) << GetLastError();

  std::wstring document = L"host test";
  DOC_INFO_1W doc = {document.data(), nullptr, nullptr};
  DWORD job = startDoc(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  EXPECT_NE(job, 0u) << GetLastError();
  if (job) {
    char data[] = "bytes";
    DWORD written = 0;
    EXPECT_TRUE(write(printer, data, sizeof data - 1, &written)) << GetLastError();
    DWORD needed = 0;
    EXPECT_FALSE(getJob(printer, job, 1, nullptr, 0, &needed));
    std::string buffer(needed, '\0');
    ASSERT_TRUE(getJob(printer, job, 1, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed)) << GetLastError();
    auto* record = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
    WCHAR account[256];
    DWORD chars = 256;
    ASSERT_TRUE(GetUserNameW(account, &chars));
    EXPECT_EQ(std::wstring(record->pUserName ? record->pUserName : L""), std::wstring(account));
    EXPECT_TRUE(endDoc(printer)) << GetLastError();
  }
  EXPECT_TRUE(deletePrinter(printer)) << GetLastError();
  closePrinter(printer);
}

// A host folder whose key name would be longer than a registry key name may be (255
// characters): the override fails, and the host refuses to start and to answer client calls
// with that error instead of using the system's HKLM.
TEST_F(HostProcessTest, AHostWithoutItsOwnRegistryRefusesToRun) {
  std::wstring deep = L"\\\\?\\" + folder() + L"\\" + std::wstring(200, L'd');
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  deep += L"\\" + std::wstring(100, L'e');
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << GetLastError();
  ASSERT_GT(deep.size(), 255u);
  for (const wchar_t* name : {L"winspool.drv", L"spoolss.dll"}) {
    ASSERT_TRUE(CopyFileW((folder() + L"\\" + name).c_str(), (deep + L"\\" + name).c_str(), FALSE)) << GetLastError();
  }
  if (hcy::test::RunningOnWine()) PreferNativeSpoolerLibraries(true);
  HMODULE second = LoadLibraryExW((deep + L"\\winspool.drv").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(second, nullptr) << GetLastError();
  ASSERT_NE(second, HostProcess::host_);
  auto start = Entry<decltype(&SpoolerStart)>(second, "SpoolerStart");
  auto enumPrinters = Entry<decltype(&EnumPrintersW)>(second, "EnumPrintersW");
  ASSERT_TRUE(start && enumPrinters);

  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(start());
  DWORD error = GetLastError();
  EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
  DWORD needed = 0, returned = 0;
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(enumPrinters(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), error);
  // The process's HKLM is still the first host's.
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Halcyra deep host test", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);
  HKEY seen = nullptr;
  EXPECT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, (SpoolerHostKeyPath(folder()) + L"\\Software\\Halcyra deep host test").c_str(),
                    0, KEY_READ, &seen),
      ERROR_SUCCESS);
  if (seen) RegCloseKey(seen);
  FreeLibrary(second);
}

}  // namespace
