// The nine configuration commands, called through XcvDataPort on handles of the monitor.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/monitor_operations.h"
#include "monitor/port_list.h"
#include "spooler/spooler.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/portstore/port_test_support.h"
#include "tests/support/last_error.h"
#include "xcv/xcv_handles.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;
using Bytes = std::vector<BYTE>;

Bytes ConfigBytes(const COMMCONFIG& config) {
  const BYTE* first = reinterpret_cast<const BYTE*>(&config);
  return Bytes(first, first + sizeof config);
}

DWORD ReadDword(const Bytes& bytes) {
  DWORD value = 0;
  memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Every target of DOS device `name`, most recent first; none when it is not defined.
Names DosTargets(const char16_t* name) {
  WCHAR buffer[MAX_PATH] = {};
  Names targets;
  if (QueryDosDeviceW(name, buffer, MAX_PATH) == 0) return targets;
  for (const WCHAR* at = buffer; *at != 0; at += targets.back().size() + 1) targets.emplace_back(at);
  return targets;
}

// The stored serial defaults of device `name`; BaudRate 0 when they cannot be read.
DWORD DefaultBaudRate(const char16_t* name) {
  COMMCONFIG config{};
  DWORD size = sizeof config;
  if (!GetDefaultCommConfigW(name, &config, &size)) return 0;
  return config.dcb.BaudRate;
}

class XcvCommandsTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    ASSERT_TRUE(SpoolerInstallSystemLibrary());
    CreateWindowsKey();
    StorePorts({u"HALCYRA1:", u"COM5:"});
    ASSERT_NE(Start(), nullptr);
    admin_ = OpenOn(u"", SERVER_ACCESS_ADMINISTER);
  }
  HANDLE OpenOn(const char16_t* name, ACCESS_MASK access) {
    HANDLE handle = nullptr;
    EXPECT_TRUE(XcvOpenPort(monitor(), name, access, &handle));
    return handle;
  }
  // Sends `command` with `input` (its size, unless `inputSize` says otherwise) and an
  // output of `outputSize` bytes.
  DWORD Send(HANDLE handle, const char16_t* command, Bytes input, DWORD outputSize = 0, Bytes* output = nullptr,
             DWORD* needed = nullptr, DWORD inputSize = 0xFFFFFFFFu) {
    Bytes out(outputSize, 0xCD);
    DWORD neededHere = 0xDEAD;
    DWORD size = inputSize == 0xFFFFFFFFu ? static_cast<DWORD>(input.size()) : inputSize;
    DWORD result = XcvDataPort(handle, command, input.empty() ? nullptr : input.data(), size,
                               out.empty() ? nullptr : out.data(), outputSize, &neededHere);
    if (output) *output = out;
    if (needed) *needed = neededHere;
    return result;
  }
  bool Stored(const std::u16string& name) {
    DWORD type = 0;
    Bytes bytes;
    return ReadStoredPortValue(name, &type, &bytes);
  }
  Names Ports() { return PortNames(monitor()->ports); }
  PortEntry* Port(const char16_t* name) { return FindPortEntry(monitor()->ports, name); }

  HANDLE admin_ = nullptr;
};

TEST_F(XcvCommandsTest, MonitorUI) {
  struct Case {
    DWORD outputSize;
    DWORD result;
  };
  const Case cases[] = {{35, ERROR_INSUFFICIENT_BUFFER}, {36, ERROR_SUCCESS}, {80, ERROR_SUCCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outputSize << " bytes");
    Bytes output;
    DWORD needed = 0;
    EXPECT_EQ(Send(OpenOn(u"", 0), u"MonitorUI", {}, c.outputSize, &output, &needed), c.result);
    EXPECT_EQ(needed, 36u);
    if (c.result == ERROR_SUCCESS) {
      EXPECT_EQ(Bytes(output.begin(), output.begin() + 36), TextBytes(u"zolDriveruiCL.dll"));
    } else {
      EXPECT_EQ(output, Bytes(c.outputSize, 0xCD)) << "nothing written";
    }
  }
}

// The input size must be exactly the name's, terminator included.
TEST_F(XcvCommandsTest, AddPortInputSize) {
  const Bytes name = TextBytes(u"HALCYRA2:");
  const DWORD exact = static_cast<DWORD>(name.size());
  Bytes padded = name;
  padded.resize(name.size() + 4, 0);
  for (DWORD size : {exact - 2, exact + 2, exact + 1, exact - 1, 0u}) {
    SCOPED_TRACE(testing::Message() << size << " bytes for " << exact);
    EXPECT_EQ(Send(admin_, u"AddPort", padded, 0, nullptr, nullptr, size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Ports(), (Names{u"HALCYRA1:", u"COM5:"}));
  }
  EXPECT_EQ(Send(admin_, u"AddPort", {}), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A name without a terminator inside the input is measured no further.
  Bytes bare(name.begin(), name.end() - 2);
  EXPECT_EQ(Send(admin_, u"AddPort", bare), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(Send(admin_, u"AddPort", name), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Ports(), (Names{u"HALCYRA1:", u"COM5:", u"HALCYRA2:"}));
  EXPECT_TRUE(Stored(u"HALCYRA2:"));
}

// A name the start-up load skips would be stored but never listed, nor deleted, again:
// both ways of adding a port refuse it. Every name they accept is listed after a restart.
TEST_F(XcvCommandsTest, AddRefusesNamesTheLoadSkips) {
  struct Case {
    std::u16string name;
    bool refused;
  };
  const Case cases[] = {
      {u"", true},          {u"Ne00:", true},      {u"ne-3:", true},    {u"NE:", true},
      {u"nE-:", true},      {u"Ne00", false},      {u"Ne0x:", false},   {u"Ne--1:", false},
      {u"Ne00::", false},   {u"XNe00:", false},    {u"N:", false},
  };
  Names listed = {u"HALCYRA1:", u"COM5:"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << std::string(c.name.begin(), c.name.end()) << "\"");
    std::u16string copy = c.name;
    PORT_INFO_1W info{copy.data()};
    WCHAR monitorName[] = u"Halcyra Monitor";
    SetLastError(0);
    BOOL addedEx = AddPortEx(monitor(), nullptr, 1, reinterpret_cast<LPBYTE>(&info), monitorName);
    if (c.refused) {
      EXPECT_FALSE(addedEx);
      EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
      EXPECT_EQ(Send(admin_, u"AddPort", TextBytes(c.name)), static_cast<DWORD>(ERROR_INVALID_NAME));
      EXPECT_FALSE(Stored(c.name));
    } else {
      EXPECT_TRUE(addedEx);
      listed.push_back(c.name);
    }
    EXPECT_EQ(Ports(), listed);
  }

  Stop();
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(Ports(), listed);
  HANDLE admin = OpenOn(u"", SERVER_ACCESS_ADMINISTER);
  for (const std::u16string& name : listed) {
    EXPECT_EQ(Send(admin, u"DeletePort", TextBytes(name)), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Stored(name));
  }
}

// The spooler's own ports belong to another monitor of the local spooler.
TEST_F(XcvCommandsTest, AddPortOfAnExistingName) {
  for (const char16_t* name : {u"com1:", u"FILE:", u"Lpt1:"}) {
    EXPECT_EQ(Send(admin_, u"AddPort", TextBytes(name)), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  }
  EXPECT_EQ(Ports(), (Names{u"HALCYRA1:", u"COM5:"}));
}

TEST_F(XcvCommandsTest, AddPortStoreFailureLeavesTheList) {
  ASSERT_TRUE(SpoolerTestFailRegistryCallback("fpSetValue", ERROR_ACCESS_DENIED, 1, FALSE));
  EXPECT_EQ(Send(admin_, u"AddPort", TextBytes(u"HALCYRA2:")), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Ports(), (Names{u"HALCYRA1:", u"COM5:"}));
  EXPECT_FALSE(Stored(u"HALCYRA2:"));
  EXPECT_EQ(Send(admin_, u"AddPort", TextBytes(std::u16string(248, u'P'))), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(Ports(), (Names{u"HALCYRA1:", u"COM5:"}));
}

// Without the system spooler library the existence test cannot answer; the next one
// tries the library again.
TEST_F(XcvCommandsTest, AddPortWithoutTheSpoolerLibrary) {
  const std::filesystem::path library =
      std::filesystem::path(PlatformMachineRoot()) / "drive_c" / "Windows" / "System32" / "SPOOLSS.DLL";
  ASSERT_TRUE(std::filesystem::remove(library));
  DWORD result = Send(admin_, u"AddPort", TextBytes(u"HALCYRA2:"));
  EXPECT_NE(result, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(result, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Bytes output;
  EXPECT_EQ(Send(admin_, u"PortExists", TextBytes(u"COM1:"), 4, &output), result);
  EXPECT_EQ(output, Bytes(4, 0xCD)) << "the output is left untouched";
  EXPECT_EQ(Ports(), (Names{u"HALCYRA1:", u"COM5:"}));

  ASSERT_TRUE(SpoolerInstallSystemLibrary());
  EXPECT_EQ(Send(admin_, u"AddPort", TextBytes(u"HALCYRA2:")), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(XcvCommandsTest, DeletePort) {
  EXPECT_EQ(Send(admin_, u"DeletePort", TextBytes(u"halcyra1:")), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Ports(), Names{u"COM5:"});
  EXPECT_FALSE(Stored(u"HALCYRA1:"));
  EXPECT_EQ(Send(admin_, u"DeletePort", TextBytes(u"HALCYRA1:")), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Send(admin_, u"DeletePort", TextBytes(u"HALCYRA9:")), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Ports(), Names{u"COM5:"});
}

// A port in use is the spooler's port handle: it is not deleted, and nothing changes.
TEST_F(XcvCommandsTest, DeletePortInUse) {
  WCHAR name[] = u"HALCYRA1:";
  HANDLE port = nullptr;
  ASSERT_TRUE(OpenPort(monitor(), name, &port));
  EXPECT_EQ(Send(admin_, u"DeletePort", TextBytes(u"HALCYRA1:")), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_EQ(Ports(), (Names{u"HALCYRA1:", u"COM5:"}));
  EXPECT_TRUE(Stored(u"HALCYRA1:"));
  ASSERT_TRUE(ClosePort(port));

  PortEntry* entry = Port(u"HALCYRA1:");
  entry->flags |= PORT_FLAG_IN_JOB;
  EXPECT_EQ(Send(admin_, u"DeletePort", TextBytes(u"HALCYRA1:")), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_TRUE(Stored(u"HALCYRA1:"));
  entry->flags &= ~PORT_FLAG_IN_JOB;

  EXPECT_EQ(Send(admin_, u"DeletePort", TextBytes(u"HALCYRA1:")), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Ports(), Names{u"COM5:"});
}

// A COM port keeps its device between jobs; deleting the port releases it and its alias.
TEST_F(XcvCommandsTest, DeletePortReleasesItsDevice) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM5", pty.wideSlavePath().c_str()));
  WCHAR name[] = u"COM5:";
  HANDLE port = nullptr;
  ASSERT_TRUE(OpenPort(monitor(), name, &port));
  HANDLE device = static_cast<PortEntry*>(port)->hDevice;
  ASSERT_TRUE(ClosePort(port));

  EXPECT_EQ(Send(admin_, u"DeletePort", TextBytes(u"COM5:")), static_cast<DWORD>(ERROR_SUCCESS));
  WCHAR targets[MAX_PATH];
  EXPECT_EQ(QueryDosDeviceW(u"NONSPOOLED_COM5", targets, MAX_PATH), 0u);
  COMMTIMEOUTS timeouts{};
  EXPECT_FALSE(GetCommTimeouts(device, &timeouts)) << "the device handle is closed";
}

// Only the alias definition that the port made goes with it: another definition of the
// same name, made before the port's or after it, stays.
TEST_F(XcvCommandsTest, DeletePortLeavesAliasDefinitionsOfOthers) {
  const std::u16string kOther = u"\\Device\\Other";
  struct Case {
    const char* what;
    const char16_t* port;  // a port of the monitor whose name is a DOS device
    bool otherFirst;       // the other definition is made before the port's open, else after
  };
  const Case cases[] = {
      {"COM device, other definition earlier", u"COM5:", true},
      {"COM device, other definition later", u"COM5:", false},
      {"file device, other definition later", u"OUT:", false},
  };
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM5", pty.wideSlavePath().c_str()));
  ASSERT_TRUE(DefineDosDeviceW(0, u"OUT", u"C:\\out.prn"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name = c.port;
    std::u16string alias = u"NONSPOOLED_" + name.substr(0, name.size() - 1);
    if (!Port(c.port)) {
      ASSERT_EQ(Send(admin_, u"AddPort", TextBytes(name)), static_cast<DWORD>(ERROR_SUCCESS));
    }
    if (c.otherFirst) {
      ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, alias.c_str(), kOther.c_str()));
    }
    HANDLE port = nullptr;
    ASSERT_TRUE(OpenPort(monitor(), name.data(), &port));
    ASSERT_TRUE(ClosePort(port));
    if (!c.otherFirst) {
      ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, alias.c_str(), kOther.c_str()));
    }

    EXPECT_EQ(Send(admin_, u"DeletePort", TextBytes(name)), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(DosTargets(alias.c_str()), Names{kOther});
    ASSERT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, alias.c_str(), nullptr));
  }
}

// A text with no terminator within the input size is refused, and nothing past the input
// is read: the bytes behind the stated size would complete a text each command accepts.
TEST_F(XcvCommandsTest, UnterminatedInputIsRefused) {
  struct Command {
    const char16_t* name;
    const char16_t* text;  // accepted when the whole text with its terminator is sent
    DWORD outputSize;
  };
  const Command commands[] = {
      {u"ConfigureLPTPortCommandOK", u"34", 0}, {u"DeletePort", u"HALCYRA1:", 0}, {u"PortExists", u"COM1:", 4},
      {u"PortIsValid", u"COM1:", 0},            {u"GetDefaultCommConfig", u"COM3", 52},
  };
  for (const Command& command : commands) {
    const Bytes whole = TextBytes(command.text);
    const DWORD textBytes = static_cast<DWORD>(whole.size()) - 2;
    // Odd counts, and even counts that end before the terminator.
    for (DWORD size : {1u, 3u, textBytes - 1, textBytes, textBytes + 1}) {
      SCOPED_TRACE(testing::Message() << std::u16string(command.name).size() << "-character command, " << size
                                      << " of " << whole.size() << " bytes");
      Bytes output;
      EXPECT_EQ(Send(admin_, command.name, whole, command.outputSize, &output, nullptr, size),
                static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      EXPECT_EQ(output, Bytes(command.outputSize, 0xCD)) << "no output written";
      EXPECT_EQ(Ports(), (Names{u"HALCYRA1:", u"COM5:"}));
      EXPECT_TRUE(Stored(u"HALCYRA1:"));
      DWORD type = 0;
      Bytes stored;
      EXPECT_FALSE(ReadStoredRetryTimeout(&type, &stored)) << "no retry time-out stored";
    }
  }
  for (const Command& command : commands) {
    SCOPED_TRACE(testing::Message() << std::u16string(command.name).size() << "-character command, whole text");
    EXPECT_EQ(Send(admin_, command.name, TextBytes(command.text), command.outputSize),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
}

TEST_F(XcvCommandsTest, PortExists) {
  struct Case {
    const char16_t* name;
    DWORD outputSize;
    DWORD result;
    DWORD exists;
  };
  const Case cases[] = {
      {u"COM1:", 3, ERROR_INSUFFICIENT_BUFFER, 0},
      {u"com1:", 4, ERROR_SUCCESS, 1},
      {u"HALCYRA9:", 4, ERROR_SUCCESS, 0},
      {u"FILE:", 8, ERROR_SUCCESS, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.outputSize << " bytes");
    Bytes output;
    DWORD needed = 0;
    EXPECT_EQ(Send(OpenOn(u"", 0), u"PortExists", TextBytes(c.name), c.outputSize, &output, &needed), c.result);
    EXPECT_EQ(needed, 4u);
    if (c.result == ERROR_SUCCESS) {
      EXPECT_EQ(ReadDword(output), c.exists);
    }
  }
}

TEST_F(XcvCommandsTest, PortIsValid) {
  std::ofstream(std::filesystem::path(PlatformMachineRoot()) / "drive_c" / "kept.prn") << "data";
  struct Case {
    const char16_t* name;
    DWORD result;
  };
  const Case cases[] = {
      {u"COMx:", ERROR_SUCCESS},
      {u"com:", ERROR_SUCCESS},
      {u"LPT9:", ERROR_SUCCESS},
      {u"file:", ERROR_SUCCESS},
      {u"C:\\missing\\out.prn", ERROR_PATH_NOT_FOUND},
      {u"C:\\new.prn", ERROR_SUCCESS},
      {u"C:\\kept.prn", ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::u16string(c.name).size() << " characters");
    EXPECT_EQ(Send(OpenOn(u"", 0), u"PortIsValid", TextBytes(c.name)), c.result);
  }
  const std::filesystem::path drive = std::filesystem::path(PlatformMachineRoot()) / "drive_c";
  EXPECT_FALSE(std::filesystem::exists(drive / "new.prn")) << "a file made for the test is gone";
  EXPECT_EQ(std::filesystem::file_size(drive / "kept.prn"), 4u);
}

TEST_F(XcvCommandsTest, RetryTimeout) {
  Bytes output;
  DWORD needed = 0;
  EXPECT_EQ(Send(OpenOn(u"", 0), u"GetTransmissionRetryTimeout", {}, 3, &output, &needed),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(Send(OpenOn(u"", 0), u"GetTransmissionRetryTimeout", {}, 4, &output, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadDword(output), 45u) << "none stored";

  EXPECT_EQ(Send(admin_, u"ConfigureLPTPortCommandOK", TextBytes(u"90s")), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD type = 0;
  Bytes stored;
  ASSERT_TRUE(ReadStoredRetryTimeout(&type, &stored));
  EXPECT_EQ(stored, TextBytes(u"90s"));
  EXPECT_EQ(Send(OpenOn(u"", 0), u"GetTransmissionRetryTimeout", {}, 4, &output, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadDword(output), 90u);
}

TEST_F(XcvCommandsTest, GetDefaultCommConfig) {
  Bytes output;
  DWORD needed = 0;
  EXPECT_EQ(Send(OpenOn(u"", 0), u"GetDefaultCommConfig", TextBytes(u"COM3"), 51, &output, &needed),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, 52u);
  EXPECT_EQ(Send(OpenOn(u"COM9:", 0), u"GetDefaultCommConfig", TextBytes(u"COM3"), 52, &output, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  COMMCONFIG config{};
  memcpy(&config, output.data(), sizeof config);
  EXPECT_EQ(config.dwProviderSubType, PST_RS232);
  EXPECT_EQ(config.dcb.BaudRate, 9600u);
  EXPECT_EQ(needed, 52u);
  // The input names the device as it stands; no colon is taken off.
  EXPECT_EQ(Send(OpenOn(u"", 0), u"GetDefaultCommConfig", TextBytes(u"HALCYRA1:"), 52, &output, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The handle names the device; a trailing colon is left out.
TEST_F(XcvCommandsTest, SetDefaultCommConfigNamesTheHandlesDevice) {
  struct Case {
    const char16_t* handleName;
    const char16_t* device;
    DWORD baudRate;
  };
  const Case cases[] = {{u"COM5:", u"COM5", 19200}, {u"COM6", u"COM6", 38400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baudRate);
    COMMCONFIG config{};
    DWORD size = sizeof config;
    ASSERT_TRUE(GetDefaultCommConfigW(c.device, &config, &size));
    config.dcb.BaudRate = c.baudRate;
    EXPECT_EQ(Send(OpenOn(c.handleName, SERVER_ACCESS_ADMINISTER), u"SetDefaultCommConfig", ConfigBytes(config)),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(DefaultBaudRate(c.device), c.baudRate);
  }
}

// The record's own size must lie inside the input; nothing past the input is read.
TEST_F(XcvCommandsTest, SetDefaultCommConfigShortInput) {
  COMMCONFIG config{};
  DWORD size = sizeof config;
  ASSERT_TRUE(GetDefaultCommConfigW(u"COM5", &config, &size));
  config.dcb.BaudRate = 57600;
  const Bytes whole = ConfigBytes(config);
  HANDLE handle = OpenOn(u"COM5:", SERVER_ACCESS_ADMINISTER);
  EXPECT_EQ(Send(handle, u"SetDefaultCommConfig", {}), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Send(handle, u"SetDefaultCommConfig", Bytes(whole.begin(), whole.begin() + 3)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Send(handle, u"SetDefaultCommConfig", Bytes(whole.begin(), whole.end() - 1)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(DefaultBaudRate(u"COM5"), 9600u) << "nothing was stored";
}

TEST_F(XcvCommandsTest, SetDefaultCommConfigResumesImpersonation) {
  COMMCONFIG config{};
  DWORD size = sizeof config;
  ASSERT_TRUE(GetDefaultCommConfigW(u"COM5", &config, &size));
  config.dcb.BaudRate = 2400;
  HANDLE handle = OpenOn(u"COM5:", SERVER_ACCESS_ADMINISTER);
  RunImpersonating(static_cast<DWORD>(getuid()), [&](HANDLE client) {
    EXPECT_EQ(Send(handle, u"SetDefaultCommConfig", ConfigBytes(config)), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ThreadImpersonates(client));
  });
  EXPECT_EQ(DefaultBaudRate(u"COM5"), 2400u);
}

}  // namespace
}  // namespace hcy::test
