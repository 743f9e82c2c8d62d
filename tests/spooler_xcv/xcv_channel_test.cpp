// The spooler's configuration channel, AddPortEx, its local ports and SPOOLSS.DLL.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/spooler_xcv/xcv_test_monitor.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

constexpr char16_t kMonitor[] = u"Xcv Test";

struct ListedPort {
  std::u16string name, monitor, description;
  DWORD type;
};

// EnumPortsW at level 2, through the given function (the spooler's own or one found in
// SPOOLSS.DLL).
std::vector<ListedPort> ListPorts(decltype(&EnumPortsW) enumPorts = &EnumPortsW) {
  DWORD needed = 0;
  DWORD returned = 0;
  EXPECT_FALSE(enumPorts(nullptr, 2, nullptr, 0, &needed, &returned));
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(enumPorts(nullptr, 2, buffer.data(), needed, &needed, &returned)) << GetLastError();
  std::vector<ListedPort> ports;
  for (DWORD i = 0; i < returned; ++i) {
    PORT_INFO_2W info;
    memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
    ports.push_back({info.pPortName, info.pMonitorName, info.pDescription, info.fPortType});
  }
  return ports;
}

class XcvChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(XCV_TEST_MONITOR_PATH, root_.At("drive_c/Windows/System32/xcvtest.dll"));
    ASSERT_EQ(SpoolerInstallMonitor(kMonitor, u"xcvtest.dll"), ERROR_SUCCESS);
    ASSERT_TRUE(SpoolerStart()) << GetLastError();
    monitorModule_ = LoadLibraryW(u"xcvtest.dll");  // the instance the spooler holds
    ASSERT_NE(monitorModule_, nullptr);
    auto observations = reinterpret_cast<XcvObservationsFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(monitorModule_, "XcvTestObservations")));
    ASSERT_NE(observations, nullptr);
    seen_ = observations();
  }
  void TearDown() override {
    if (monitorModule_) FreeLibrary(monitorModule_);
    SpoolerStop();
  }

  HANDLE Open(const std::u16string& object, ACCESS_MASK access) {
    HANDLE handle = nullptr;
    EXPECT_TRUE(SpoolerXcvOpen(object.c_str(), &access, &handle)) << GetLastError();
    return handle;
  }

  // Runs `command` with `input`; the command's result, and its output in *output.
  DWORD Data(HANDLE handle, LPCWSTR command, const std::string& input, DWORD outputSize, std::string* output,
             DWORD* needed) {
    std::string in = input;
    std::string out(outputSize, '\0');
    DWORD status = 0xDEADu;
    *needed = 0xDEADu;
    EXPECT_TRUE(SpoolerXcvData(handle, command, reinterpret_cast<PBYTE>(in.data()), static_cast<DWORD>(in.size()),
                               reinterpret_cast<PBYTE>(out.data()), outputSize, needed, &status))
        << GetLastError();
    if (output) *output = out.substr(0, std::min<size_t>(*needed, outputSize));
    return status;
  }

  ACCESS_MASK AccessOf(HANDLE handle) {
    std::string out;
    DWORD needed = 0;
    EXPECT_EQ(Data(handle, u"Access", "", 4, &out, &needed), 0u);
    ACCESS_MASK access = 0;
    memcpy(&access, out.data(), std::min(out.size(), sizeof access));
    return access;
  }

  TempMachineRoot root_;
  HMODULE monitorModule_ = nullptr;
  XcvObservations* seen_ = nullptr;
};

TEST_F(XcvChannelTest, OpenFindsTheMonitorAndPassesItTheObject) {
  struct Case {
    const char16_t* object;
    DWORD error;
    const char16_t* monitorObject;  // what XcvOpenPort received
  };
  const Case cases[] = {
      {u",XcvMonitor Xcv Test", 0, u""},
      {u",XcvMonitor xcv TEST", 0, u""},
      {u"\\\\server,XcvPort XCV1:", 0, u"XCV1:"},
      {u",XcvPort xcv1:", 0, u"xcv1:"},
      {u",XcvPort DENY:", ERROR_ACCESS_DENIED, u"DENY:"},
      {u",XcvPort LPT1:", ERROR_NOT_SUPPORTED, nullptr},
      {u",XcvMonitor Local Port", ERROR_NOT_SUPPORTED, nullptr},
      {u",XcvPort NOPE:", ERROR_INVALID_PRINTER_NAME, nullptr},
      {u",XcvMonitor Nobody", ERROR_INVALID_PRINTER_NAME, nullptr},
      {u",XcvMonitor ", ERROR_INVALID_PRINTER_NAME, nullptr},
      {u",xcvport XCV1:", ERROR_INVALID_PRINTER_NAME, nullptr},
      {u"XcvPort XCV1:", ERROR_INVALID_PRINTER_NAME, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hcy::Narrow(c.object));
    size_t opensBefore = seen_->opens.size();
    ACCESS_MASK access = SERVER_ACCESS_ADMINISTER;
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    SetLastError(0);
    BOOL opened = SpoolerXcvOpen(c.object, &access, &handle);
    EXPECT_EQ(opened, c.error == 0 ? TRUE : FALSE);
    if (c.error) {
      EXPECT_LAST_ERROR(c.error);
      EXPECT_EQ(handle, nullptr);
    }
    ASSERT_EQ(seen_->opens.size(), opensBefore + (c.monitorObject ? 1 : 0));
    if (c.monitorObject) {
      EXPECT_FALSE(seen_->opens.back().objectNull);
      EXPECT_EQ(seen_->opens.back().object, c.monitorObject);
    }
    if (opened) {
      EXPECT_TRUE(SpoolerXcvClose(handle));
    }
  }
  HANDLE handle = nullptr;
  EXPECT_FALSE(SpoolerXcvOpen(nullptr, nullptr, &handle));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST_F(XcvChannelTest, GrantedAccessIsTheChosenOneOrTheCallersOwn) {
  for (ACCESS_MASK chosen : {0u, SERVER_ACCESS_ADMINISTER, SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE}) {
    HANDLE handle = Open(u",XcvPort XCV1:", chosen);
    EXPECT_EQ(AccessOf(handle), chosen);
    SpoolerXcvClose(handle);
  }
  HANDLE own = nullptr;
  ASSERT_TRUE(SpoolerXcvOpen(u",XcvPort XCV1:", nullptr, &own));
  EXPECT_EQ(AccessOf(own), geteuid() == 0 ? SERVER_ACCESS_ADMINISTER : 0u);
  SpoolerXcvClose(own);

  // A thread that impersonates another user has that user's access.
  if (geteuid() != 0) return;
  HANDLE token = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(65534, &token));
  struct Context {
    HANDLE handle = nullptr;
  } context;
  ASSERT_TRUE(SpoolerTestRunOnThread(
      [](void* data) { SpoolerXcvOpen(u",XcvPort XCV1:", nullptr, &static_cast<Context*>(data)->handle); }, &context,
      token));
  CloseHandle(token);
  ASSERT_NE(context.handle, nullptr);
  EXPECT_EQ(AccessOf(context.handle), 0u);
  SpoolerXcvClose(context.handle);
}

TEST_F(XcvChannelTest, DataReachesTheMonitorAndItsStatusComesBack) {
  HANDLE handle = Open(u",XcvMonitor Xcv Test", 0);
  std::string out;
  DWORD needed = 0;
  EXPECT_EQ(Data(handle, u"Echo", "hello", 5, &out, &needed), 0u);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(needed, 5u);
  EXPECT_EQ(Data(handle, u"Echo", "hello", 3, &out, &needed), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 5u);
  EXPECT_EQ(Data(handle, u"Unknown", "", 0, nullptr, &needed), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(seen_->commands.back(), u"Unknown");

  DWORD status = 0;
  struct Case {
    const char* what;
    HANDLE handle;
    LPCWSTR name;
    PDWORD status;
    DWORD error;
  };
  int notAHandle = 0;
  const Case cases[] = {
      {"no name", handle, nullptr, &status, ERROR_INVALID_PARAMETER},
      {"no status", handle, u"Echo", nullptr, ERROR_INVALID_PARAMETER},
      {"not a handle", &notAHandle, u"Echo", &status, ERROR_INVALID_HANDLE},
      {"null handle", nullptr, u"Echo", &status, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(SpoolerXcvData(c.handle, c.name, nullptr, 0, nullptr, 0, &needed, c.status)) << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }

  int closes = seen_->closes;
  EXPECT_TRUE(SpoolerXcvClose(handle));
  EXPECT_EQ(seen_->closes, closes + 1);
  EXPECT_FALSE(SpoolerXcvData(handle, u"Echo", nullptr, 0, nullptr, 0, &needed, &status));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SpoolerXcvClose(handle));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

TEST_F(XcvChannelTest, AHandleOutlivingItsMonitorIsNoLongerServed) {
  HANDLE handle = Open(u",XcvPort XCV1:", 0);
  FreeLibrary(monitorModule_);
  monitorModule_ = nullptr;
  SpoolerStop();
  DWORD needed = 0;
  DWORD status = 0;
  EXPECT_FALSE(SpoolerXcvData(handle, u"Echo", nullptr, 0, nullptr, 0, &needed, &status));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_TRUE(SpoolerXcvClose(handle));
  HANDLE again = nullptr;
  EXPECT_FALSE(SpoolerXcvOpen(u",XcvPort XCV1:", nullptr, &again));
  EXPECT_LAST_ERROR(1062u);  // ERROR_SERVICE_NOT_ACTIVE
}

TEST_F(XcvChannelTest, AddPortExReachesTheNamedMonitor) {
  PORT_INFO_1W info = {const_cast<LPWSTR>(u"NEW1:")};
  ASSERT_TRUE(SpoolerAddPortEx(u"xcv test", 1, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
  ASSERT_FALSE(seen_->addPorts.empty());
  EXPECT_TRUE(seen_->addPorts.back().serverNull);
  EXPECT_EQ(seen_->addPorts.back().level, 1u);
  EXPECT_EQ(seen_->addPorts.back().port, u"NEW1:");
  EXPECT_EQ(seen_->addPorts.back().monitorName, u"xcv test");
  std::vector<ListedPort> ports = ListPorts();
  ASSERT_GE(ports.size(), 3u);
  EXPECT_EQ(ports[2].name, u"NEW1:");

  // The monitor's refusal comes back as it gave it.
  EXPECT_FALSE(SpoolerAddPortEx(kMonitor, 2, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_LAST_ERROR(ERROR_INVALID_LEVEL);

  struct Case {
    LPCWSTR monitor;
    DWORD error;
  };
  const Case cases[] = {{nullptr, ERROR_INVALID_PARAMETER},
                        {u"Nobody", ERROR_INVALID_NAME},
                        {u"Local Port", ERROR_NOT_SUPPORTED}};
  size_t calls = seen_->addPorts.size();
  for (const Case& c : cases) {
    EXPECT_FALSE(SpoolerAddPortEx(c.monitor, 1, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_LAST_ERROR(c.error);
  }
  EXPECT_EQ(seen_->addPorts.size(), calls);
}

TEST_F(XcvChannelTest, EnumPortsListsTheLocalPortsAfterTheMonitors) {
  std::vector<ListedPort> ports = ListPorts();
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[0].name, u"XCV1:");
  EXPECT_EQ(ports[0].monitor, kMonitor);
  const char16_t* local[] = {u"LPT1:", u"COM1:", u"FILE:"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ports[2 + i].name, local[i]);
    EXPECT_EQ(ports[2 + i].monitor, u"Local Port");
    EXPECT_EQ(ports[2 + i].description, u"Local Port");
    EXPECT_NE(ports[2 + i].type & PORT_TYPE_WRITE, 0u);
  }
}

TEST_F(XcvChannelTest, SpoolssInTheSystemFolderIsTheRunningSpooler) {
  std::string link = root_.At("drive_c/Windows/System32/SPOOLSS.DLL");
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  HMODULE spoolss = LoadLibraryW(u"C:\\Windows\\System32\\SPOOLSS.DLL");
  ASSERT_NE(spoolss, nullptr) << GetLastError();
  auto found = reinterpret_cast<decltype(&EnumPortsW)>(
      reinterpret_cast<void (*)()>(GetProcAddress(spoolss, "EnumPortsW")));
  EXPECT_EQ(found, &EnumPortsW);  // the same loaded instance, not a second copy
  ASSERT_NE(found, nullptr);
  std::vector<ListedPort> ports = ListPorts(found);
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[4].name, u"FILE:");
  FreeLibrary(spoolss);

  // A link that leads elsewhere is put right.
  std::filesystem::remove(link);
  std::filesystem::create_symlink("/dev/null", link);
  ASSERT_TRUE(SpoolerInstallSystemLibrary());
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::read_symlink(link), SPOOLER_LIBRARY_PATH));
}

}  // namespace
}  // namespace hcy::test
