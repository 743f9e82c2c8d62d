// The spooler's configuration handles (OpenPrinterW, XcvDataW, ClosePrinter), AddPortExW,
// DeletePortW, its local ports and SPOOLSS.DLL.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/spooler_xcv/xcv_test_monitor.h"
#include "tests/support/client_api.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

constexpr char16_t kMonitor[] = u"Xcv Test";

// Owns its strings, because the pointers in a PORT_INFO_2W lead into a buffer that is gone once
// ListPorts returns.
struct ListedPort {
  std::u16string name, monitor, description;
  DWORD type;
};

// EnumPortsW at level 2, through the given function (the spooler's own or one found in
// SPOOLSS.DLL).
std::vector<ListedPort> ListPorts(decltype(&EnumPortsW) enumPorts = &EnumPortsW) {
  DWORD needed = 0;
  DWORD returned = 0;
  // With no buffer the call must fail and report the size, which the second call then has to
  // accept exactly; the port list must not grow in between.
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

// Gives each test its own machine root with the test monitor installed and the spooler running.
// Calls go through the spooler's API, and seen_ shows what arrived at the monitor, so a test can
// tell a refusal by the spooler from one by the monitor.
class XcvChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(XCV_TEST_MONITOR_PATH, root_.At("drive_c/Windows/System32/xcvtest.dll"));
    ASSERT_EQ(AddTestMonitor(kMonitor, u"xcvtest.dll"), ERROR_SUCCESS);
    ASSERT_TRUE(SpoolerStart()) << GetLastError();
    monitorModule_ = LoadLibraryW(u"xcvtest.dll");  // the instance the spooler holds
    ASSERT_NE(monitorModule_, nullptr);
    auto observations = reinterpret_cast<XcvObservationsFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(monitorModule_, "XcvTestObservations")));
    ASSERT_NE(observations, nullptr);
    seen_ = observations();
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp stopped at a failed ASSERT, so the module may be null
    // here; it also is when a test has already released it.
    if (monitorModule_) FreeLibrary(monitorModule_);
    SpoolerStop();
  }

  // For opens that should succeed: a null handle is recorded as a failure but still returned.
  // Tests that expect a refusal call OpenXcvHandle or OpenPrinterW directly.
  HANDLE Open(const std::u16string& object, ACCESS_MASK access) {
    HANDLE handle = OpenXcvHandle(object, access);
    EXPECT_NE(handle, nullptr) << GetLastError();
    return handle;
  }

  // Runs `command` with `input`; the command's result, and its output in *output.
  DWORD Data(HANDLE handle, LPCWSTR command, const std::string& input, DWORD outputSize, std::string* output,
             DWORD* needed) {
    std::string in = input;
    std::string out(outputSize, '\0');
    // Neither result starts at a value the tests expect, so an output that XcvDataW leaves
    // unwritten shows up as a failed comparison.
    DWORD status = 0xDEADu;
    *needed = 0xDEADu;
    // TRUE means only that the command was delivered; the monitor's own verdict is in status, so
    // even a refused command must pass this check.
    EXPECT_TRUE(XcvDataW(handle, command, reinterpret_cast<PBYTE>(in.data()), static_cast<DWORD>(in.size()),
                         reinterpret_cast<PBYTE>(out.data()), outputSize, needed, &status))
        << GetLastError();
    // needed may exceed the buffer: with 5 bytes needed and 3 offered, the cut is at min(5, 3) =
    // 3.
    if (output) *output = out.substr(0, std::min<size_t>(*needed, outputSize));
    return status;
  }

  // Asks the monitor's "Access" command for the mask its XcvOpenPort received, which is what the
  // spooler granted rather than what the test requested.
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
  // Belongs to the monitor library, so it is valid only while that is loaded; the reference in
  // monitorModule_ sees to that.
  XcvObservations* seen_ = nullptr;
};

TEST_F(XcvChannelTest, OpenFindsTheMonitorAndPassesItTheObject) {
  struct Case {
    const char16_t* object;
    DWORD error;
    const char16_t* monitorObject;  // what XcvOpenPort received
  };
  // The rows fix the matching rules: monitor and port names match in any case, but the keyword
  // does not (",xcvport" fails) and the comma is required. The monitor receives the object as the
  // caller spelled it, so "xcv1:" stays lower case. Names that belong to the local ports give
  // ERROR_NOT_SUPPORTED, unknown ones ERROR_INVALID_PRINTER_NAME.
  const Case cases[] = {
      {u",XcvMonitor Xcv Test", 0, u""},
      {u",XcvMonitor xcv TEST", 0, u""},
      {u"\\\\localhost,XcvPort XCV1:", 0, u"XCV1:"},
      {u",XcvPort xcv1:", 0, u"xcv1:"},
      {u",XcvPort DENY:", ERROR_ACCESS_DENIED, u"DENY:"},
      {u",XcvPort LPT1:", ERROR_NOT_SUPPORTED, nullptr},
      {u",XcvMonitor Local Port", ERROR_NOT_SUPPORTED, nullptr},
      {u",XcvPort NOPE:", ERROR_INVALID_PRINTER_NAME, nullptr},
      {u",XcvMonitor Nobody", ERROR_INVALID_PRINTER_NAME, nullptr},
      {u",XcvMonitor ", ERROR_INVALID_PRINTER_NAME, nullptr},
      {u"\\\\elsewhere,XcvPort XCV1:", ERROR_INVALID_NAME, nullptr},
      {u",xcvport XCV1:", ERROR_INVALID_PRINTER_NAME, nullptr},
      {u"XcvPort XCV1:", ERROR_INVALID_PRINTER_NAME, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hcy::Narrow(c.object));
    size_t opensBefore = seen_->opens.size();
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    // Starts non-null so that the null check after a refusal proves OpenPrinterW cleared it.
    HANDLE handle = reinterpret_cast<HANDLE>(1);
    SetLastError(0);
    BOOL opened = OpenPrinterW(const_cast<LPWSTR>(c.object), &handle, &defaults);
    EXPECT_EQ(opened, c.error == 0 ? TRUE : FALSE);
    if (c.error) {
      EXPECT_LAST_ERROR(c.error);
      EXPECT_EQ(handle, nullptr);
    }
    // Stops the test on a mismatch, since back() below needs an entry. "DENY:" counts as reaching
    // the monitor although it fails: the monitor logs an open before refusing it.
    ASSERT_EQ(seen_->opens.size(), opensBefore + (c.monitorObject ? 1 : 0));
    if (c.monitorObject) {
      EXPECT_FALSE(seen_->opens.back().objectNull);
      EXPECT_EQ(seen_->opens.back().object, c.monitorObject);
    }
    if (opened) {
      EXPECT_TRUE(ClosePrinter(handle));
    }
  }
}

// The access a handle is granted is what it asks for, with the generic rights as the
// server's; asking for nothing grants enumeration. Only the administrator may ask to
// administer the server.
TEST_F(XcvChannelTest, GrantedAccessIsTheAskedOneAndAdministeringNeedsTheAdministrator) {
  struct Case {
    ACCESS_MASK desired;
    ACCESS_MASK granted;
  };
  // Masks are compared exactly: asking to administer alone must not add enumeration, and the
  // generic bits must be replaced, as when GENERIC_READ becomes READ_CONTROL with enumeration.
  const Case cases[] = {
      {0, SERVER_ACCESS_ENUMERATE},
      {SERVER_ACCESS_ENUMERATE, SERVER_ACCESS_ENUMERATE},
      {SERVER_ACCESS_ADMINISTER, SERVER_ACCESS_ADMINISTER},
      {SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE, SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE},
      {GENERIC_READ, READ_CONTROL | SERVER_ACCESS_ENUMERATE},
      {GENERIC_ALL, 0x000F0000u | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE},
  };
  if (geteuid() != 0) GTEST_SKIP() << "administering the server needs root";
  for (const Case& c : cases) {
    HANDLE handle = Open(u",XcvPort XCV1:", c.desired);
    EXPECT_EQ(AccessOf(handle), c.granted) << std::hex << c.desired;
    ClosePrinter(handle);
  }
  HANDLE plain = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u",XcvPort XCV1:"), &plain, nullptr)) << GetLastError();
  EXPECT_EQ(AccessOf(plain), SERVER_ACCESS_ENUMERATE);
  ClosePrinter(plain);

  // A thread that impersonates another user is that user: it may enumerate, not administer.
  HANDLE token = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(65534, &token));
  // The callback is a plain function without captures, so its input and results travel through
  // this struct and are checked back on the test's thread.
  struct Context {
    std::vector<ACCESS_MASK> desired = {SERVER_ACCESS_ADMINISTER, GENERIC_ALL, SERVER_ACCESS_ENUMERATE};
    std::vector<HANDLE> handles;
    std::vector<DWORD> errors;
  } context;
  size_t opensBefore = seen_->opens.size();
  // context and token stay in use until the thread is done, so the checks and CloseHandle below
  // rely on this call waiting for it.
  ASSERT_TRUE(SpoolerTestRunOnThread(
      [](void* data) {
        auto* seen = static_cast<Context*>(data);
        for (ACCESS_MASK desired : seen->desired) {
          SetLastError(0);
          seen->handles.push_back(OpenXcvHandle(u",XcvPort XCV1:", desired));
          // The last error belongs to the calling thread, so it has to be saved here, before the
          // next open.
          seen->errors.push_back(GetLastError());
        }
      },
      &context, token));
  CloseHandle(token);
  EXPECT_EQ(context.handles[0], nullptr);
  EXPECT_EQ(context.errors[0], static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(context.handles[1], nullptr);
  EXPECT_EQ(context.errors[1], static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_NE(context.handles[2], nullptr);
  EXPECT_EQ(seen_->opens.size(), opensBefore + 1);  // the refused ones never reached the monitor
  // Used here from the administrator's thread, the handle still has only the access fixed when it
  // was opened.
  EXPECT_EQ(AccessOf(context.handles[2]), SERVER_ACCESS_ENUMERATE);
  ClosePrinter(context.handles[2]);
}

TEST_F(XcvChannelTest, DataReachesTheMonitorAndItsStatusComesBack) {
  HANDLE handle = Open(u",XcvMonitor Xcv Test", 0);
  std::string out;
  DWORD needed = 0;
  // An exact fit succeeds: 5 bytes into 5. With room for 3, the call itself still succeeds, the
  // status is ERROR_INSUFFICIENT_BUFFER and needed is 5, enough to size a retry.
  EXPECT_EQ(Data(handle, u"Echo", "hello", 5, &out, &needed), 0u);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(needed, 5u);
  EXPECT_EQ(Data(handle, u"Echo", "hello", 3, &out, &needed), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 5u);
  EXPECT_EQ(Data(handle, u"Unknown", "", 0, nullptr, &needed), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(seen_->commands.back(), u"Unknown");

  // A server handle is a printer handle, not a configuration handle.
  HANDLE server = nullptr;
  ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr)) << GetLastError();
  DWORD status = 0;
  struct Case {
    const char* what;
    HANDLE handle;
    LPCWSTR name;
    PDWORD needed;
    PDWORD status;
    DWORD error;
  };
  int notAHandle = 0;
  // Each row spoils one argument and keeps the others valid, so the error can come from that one
  // alone.
  const Case cases[] = {
      {"no name", handle, nullptr, &needed, &status, ERROR_INVALID_PARAMETER},
      {"no needed", handle, u"Echo", nullptr, &status, ERROR_INVALID_PARAMETER},
      {"no status", handle, u"Echo", &needed, nullptr, ERROR_INVALID_PARAMETER},
      {"not a handle", &notAHandle, u"Echo", &needed, &status, ERROR_INVALID_HANDLE},
      {"null handle", nullptr, u"Echo", &needed, &status, ERROR_INVALID_HANDLE},
      {"server handle", server, u"Echo", &needed, &status, ERROR_INVALID_HANDLE},
  };
  size_t commands = seen_->commands.size();
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(XcvDataW(c.handle, c.name, nullptr, 0, nullptr, 0, c.needed, c.status)) << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }
  EXPECT_EQ(seen_->commands.size(), commands);
  EXPECT_TRUE(ClosePrinter(server));

  // Job calls do not take a configuration handle.
  BYTE job[256];
  DWORD jobNeeded = 0;
  SetLastError(0);
  EXPECT_FALSE(GetJobW(handle, 1, 1, job, sizeof job, &jobNeeded));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);

  int closes = seen_->closes;
  EXPECT_TRUE(ClosePrinter(handle));
  EXPECT_EQ(seen_->closes, closes + 1);
  // The closed handle must be recognised as stale by both calls. Were the second close passed on,
  // the monitor would delete its channel twice; the unchanged count shows it is not.
  EXPECT_FALSE(XcvDataW(handle, u"Echo", nullptr, 0, nullptr, 0, &needed, &status));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ClosePrinter(handle));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_EQ(seen_->closes, closes + 1);
}

TEST_F(XcvChannelTest, AHandleOutlivingItsMonitorIsNoLongerServed) {
  HANDLE handle = Open(u",XcvPort XCV1:", 0);
  // The test's reference has to go first, or the library would stay loaded after SpoolerStop. Null
  // keeps TearDown from freeing it again, and seen_ must not be used from here on.
  FreeLibrary(monitorModule_);
  monitorModule_ = nullptr;
  SpoolerStop();
  DWORD needed = 0;
  DWORD status = 0;
  EXPECT_FALSE(XcvDataW(handle, u"Echo", nullptr, 0, nullptr, 0, &needed, &status));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ClosePrinter(handle));
  SetLastError(0);
  EXPECT_EQ(OpenXcvHandle(u",XcvPort XCV1:", 0), nullptr);
  EXPECT_LAST_ERROR(1062u);  // ERROR_SERVICE_NOT_ACTIVE
}

TEST_F(XcvChannelTest, AddPortExReachesTheNamedMonitor) {
  std::u16string named = u"xcv test";
  PORT_INFO_1W info = {const_cast<LPWSTR>(u"NEW1:")};
  ASSERT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), named.data())) << GetLastError();
  ASSERT_FALSE(seen_->addPorts.empty());
  EXPECT_TRUE(seen_->addPorts.back().serverNull);
  EXPECT_EQ(seen_->addPorts.back().level, 1u);
  EXPECT_EQ(seen_->addPorts.back().port, u"NEW1:");
  EXPECT_EQ(seen_->addPorts.back().monitorName, u"xcv test");
  std::vector<ListedPort> ports = ListPorts();
  ASSERT_GE(ports.size(), 3u);
  // The new port comes third, at index 2, after the monitor's starting "XCV1:" and "DENY:" and
  // ahead of the local ports.
  EXPECT_EQ(ports[2].name, u"NEW1:");

  // The monitor's refusal comes back as it gave it.
  std::u16string monitor = kMonitor;
  // The monitor logs this refused call too, which is why the count for the next table is taken
  // only afterwards.
  EXPECT_FALSE(AddPortExW(nullptr, 2, reinterpret_cast<LPBYTE>(&info), monitor.data()));
  EXPECT_LAST_ERROR(ERROR_INVALID_LEVEL);

  struct Case {
    LPCWSTR server;
    LPCWSTR monitor;
    DWORD error;
  };
  const Case cases[] = {{nullptr, nullptr, ERROR_INVALID_PARAMETER},
                        {nullptr, u"Nobody", ERROR_INVALID_NAME},
                        {nullptr, u"Local Port", ERROR_NOT_SUPPORTED},
                        {u"\\\\elsewhere", kMonitor, ERROR_INVALID_NAME}};
  size_t calls = seen_->addPorts.size();
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(
        AddPortExW(const_cast<LPWSTR>(c.server), 1, reinterpret_cast<LPBYTE>(&info), const_cast<LPWSTR>(c.monitor)));
    EXPECT_LAST_ERROR(c.error);
  }
  EXPECT_EQ(seen_->addPorts.size(), calls);
}

// Adding and deleting ports administers the server: another user is refused before the
// monitor is asked.
TEST_F(XcvChannelTest, PortChangesNeedTheAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to impersonate another user";
  HANDLE token = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(65534, &token));
  struct Context {
    // Both start as TRUE so that the checks for FALSE fail if the thread never made the calls.
    BOOL added = TRUE, deleted = TRUE;
    DWORD addError = 0, deleteError = 0;
  } context;
  size_t addPorts = seen_->addPorts.size();
  size_t commands = seen_->commands.size();
  ASSERT_TRUE(SpoolerTestRunOnThread(
      [](void* data) {
        auto* seen = static_cast<Context*>(data);
        PORT_INFO_1W info = {const_cast<LPWSTR>(u"NEW2:")};
        seen->added = AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), const_cast<LPWSTR>(kMonitor));
        seen->addError = GetLastError();
        seen->deleted = DeletePortW(nullptr, nullptr, const_cast<LPWSTR>(u"XCV1:"));
        seen->deleteError = GetLastError();
      },
      &context, token));
  CloseHandle(token);
  EXPECT_FALSE(context.added);
  EXPECT_EQ(context.addError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(context.deleted);
  EXPECT_EQ(context.deleteError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(seen_->addPorts.size(), addPorts);
  EXPECT_EQ(seen_->commands.size(), commands);
  // Still the monitor's 2 starting ports plus 3 local ones: nothing was added or removed.
  EXPECT_EQ(ListPorts().size(), 5u);
}

// DeletePortW sends "DeletePort" through the configuration channel of the monitor that
// lists the port, with the administrator's access; the monitor's refusal is the last error.
TEST_F(XcvChannelTest, DeletePortGoesToTheMonitorThatListsThePort) {
  if (geteuid() != 0) GTEST_SKIP() << "deleting a port needs root";
  size_t opens = seen_->opens.size();
  int closes = seen_->closes;
  // The port is listed as "XCV1:", so this also needs a match that ignores case.
  EXPECT_TRUE(DeletePortW(nullptr, nullptr, const_cast<LPWSTR>(u"xcv1:"))) << GetLastError();
  ASSERT_EQ(seen_->opens.size(), opens + 1);
  // The channel is opened on the monitor itself, hence the empty object; the port's name travels
  // as the command's input.
  EXPECT_EQ(seen_->opens.back().object, u"");
  EXPECT_EQ(seen_->opens.back().access, SERVER_ACCESS_ADMINISTER);
  EXPECT_EQ(seen_->commands.back(), u"DeletePort");
  EXPECT_EQ(seen_->closes, closes + 1);  // the handle is closed again
  std::vector<ListedPort> ports = ListPorts();
  // One monitor port is left besides the 3 local ones, so "DENY:" moves from index 1 to 0.
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].name, u"DENY:");

  struct Case {
    LPCWSTR server;
    LPCWSTR port;
    DWORD error;
  };
  // "XCV1:" is unknown here because the call above deleted it, so this table depends on running
  // after that.
  const Case cases[] = {
      {nullptr, u"DENY:", ERROR_BUSY},  // the monitor's own answer
      {nullptr, u"XCV1:", ERROR_UNKNOWN_PORT},
      {nullptr, u"LPT1:", ERROR_NOT_SUPPORTED},
      {nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {u"\\\\elsewhere", u"DENY:", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(DeletePortW(const_cast<LPWSTR>(c.server), nullptr, const_cast<LPWSTR>(c.port)));
    EXPECT_LAST_ERROR(c.error);
  }
  EXPECT_EQ(ListPorts().size(), 4u);
}

TEST_F(XcvChannelTest, EnumPortsListsTheLocalPortsAfterTheMonitors) {
  std::vector<ListedPort> ports = ListPorts();
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[0].name, u"XCV1:");
  EXPECT_EQ(ports[0].monitor, kMonitor);
  const char16_t* local[] = {u"LPT1:", u"COM1:", u"FILE:"};
  // The test monitor's 2 ports take indexes 0 and 1, so local port i is at 2 + i: "FILE:" is at 4.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ports[2 + i].name, local[i]);
    EXPECT_EQ(ports[2 + i].monitor, u"Local Port");
    EXPECT_EQ(ports[2 + i].description, u"Local Port");
    EXPECT_NE(ports[2 + i].type & PORT_TYPE_WRITE, 0u);
  }

  // This machine answers by any of its names; another server's name is refused.
  DWORD needed = 0;
  DWORD returned = 0;
  SetLastError(0);
  // Being told the buffer is too small proves that the name was accepted; a refused name stops
  // earlier, with no size reported.
  EXPECT_FALSE(EnumPortsW(const_cast<LPWSTR>(u"\\\\localhost"), 1, nullptr, 0, &needed, &returned));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  needed = 0;
  SetLastError(0);
  EXPECT_FALSE(EnumPortsW(const_cast<LPWSTR>(u"\\\\elsewhere"), 1, nullptr, 0, &needed, &returned));
  EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
  EXPECT_EQ(needed, 0u);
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
  // read_symlink checks where the link itself points, and equivalent compares the files rather
  // than the spelling of the paths.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::read_symlink(link), SPOOLER_LIBRARY_PATH));
}

}  // namespace
}  // namespace hcy::test
