// Device ports: OpenPort, ReadPort and ClosePort on the monitor's own ports, on COM and
// LPT ports whose DOS devices lead to a pseudo-terminal, and on other DOS devices.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/open_handle.h"
#include "monitor/device_port.h"
#include "monitor/monitor_operations.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/portstore/port_test_support.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

const char16_t kSpoolerPipePrefix[] = u"\\Device\\NamedPipe\\Spooler\\";

// The first target of DOS device `name`, or the empty string when it is not defined.
std::u16string FirstTarget(const std::u16string& name) {
  WCHAR targets[MAX_PATH] = {};
  if (QueryDosDeviceW(name.c_str(), targets, MAX_PATH) == 0) return u"";
  return targets;
}

class DevicePortTest : public MonitorTest {
 protected:
  // Stores `ports` and starts the monitor.
  void StartWith(const std::vector<std::u16string>& ports) {
    StorePorts(ports);
    ASSERT_NE(Start(), nullptr);
  }
  // A pseudo-terminal that DOS device `dosName` leads to.
  Pty* DeviceFor(const std::u16string& dosName) {
    ptys_.push_back(std::make_unique<Pty>());
    Pty* pty = ptys_.back().get();
    EXPECT_TRUE(pty->ok());
    EXPECT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, dosName.c_str(), pty->wideSlavePath().c_str()));
    return pty;
  }
  PortEntry* Open(const std::u16string& name) {
    HANDLE handle = nullptr;
    std::u16string copy = name;
    if (!OpenPort(monitor(), copy.data(), &handle)) return nullptr;
    return static_cast<PortEntry*>(handle);
  }

 private:
  std::vector<std::unique_ptr<Pty>> ptys_;
};

TEST_F(DevicePortTest, MonitorPortWithoutDosDevice) {
  StartWith({u"HALCYRA1:"});
  PortEntry* port = Open(u"halcyra1:");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port, monitor()->ports);
  EXPECT_EQ(port->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(port->flags, 0u);
  EXPECT_EQ(port->deviceTarget, nullptr);
  EXPECT_EQ(FirstTarget(u"NONSPOOLED_HALCYRA1"), u"");

  BYTE buffer[8];
  DWORD read = 0;
  SetLastError(0);
  EXPECT_FALSE(ReadPort(port, buffer, sizeof buffer, &read));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ClosePort(port));
  EXPECT_EQ(port->openCount, 0u);
}

TEST_F(DevicePortTest, NullAndUnknownNames) {
  StartWith({u"HALCYRA1:"});
  HANDLE handle = nullptr;
  SetLastError(0);
  EXPECT_FALSE(OpenPort(monitor(), nullptr, &handle));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  WCHAR unknown[] = u"HALCYRA2:";
  SetLastError(0);
  EXPECT_FALSE(OpenPort(monitor(), unknown, &handle));
  EXPECT_LAST_ERROR(0u) << "an unknown name sets no code";
  EXPECT_EQ(handle, nullptr);
}

// Opens count until they are closed; a close of a port opened twice leaves it open once.
TEST_F(DevicePortTest, OpenCountFollowsOpenAndClose) {
  StartWith({u"HALCYRA1:"});
  PortEntry* first = Open(u"HALCYRA1:");
  PortEntry* second = Open(u"HALCYRA1:");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->openCount, 2u);
  EXPECT_TRUE(ClosePort(first));
  EXPECT_EQ(first->openCount, 1u);
  EXPECT_TRUE(ClosePort(first));
  EXPECT_TRUE(ClosePort(first));  // one close too many changes nothing
  EXPECT_EQ(first->openCount, 0u);
}

// The port's stored definition is applied over the state the device reported; a
// definition the platform refuses leaves that state. (A pseudo-terminal always keeps 8
// data bits without parity, so the cases vary speed, stop bits and flow control.)
TEST_F(DevicePortTest, ComPortStateAndTimeouts) {
  struct Case {
    const char16_t* port;
    const char16_t* definition;
    speed_t speed;
    bool twoStopBits;
    bool xonXoff;
    bool asRead;  // the state stays as the device reported it, flow control included
  };
  const Case cases[] = {
      {u"COM11:", u"19200,n,8,2,x", B19200, true, true, false},
      {u"COM12:", u"baud=38400 parity=N data=8 stop=1 xon=off", B38400, false, false, false},
      {u"COM13:", u"", B4800, false, false, true},
      {u"COM14:", u"baud=fast", B4800, false, false, true},
  };
  std::vector<std::u16string> names;
  for (const Case& c : cases) names.push_back(c.port);
  StartWith(names);
  for (const Case& c : cases) {
    std::u16string dosName(c.port);
    dosName.pop_back();
    SCOPED_TRACE(testing::Message() << std::string(dosName.begin(), dosName.end()));
    Pty* pty = DeviceFor(dosName);
    ASSERT_TRUE(pty->SetSpeed(B4800));
    termios before{};
    ASSERT_TRUE(pty->Settings(&before));
    StorePortText(c.port, c.definition);

    PortEntry* port = Open(c.port);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(IsOpenHandle(port->hDevice));
    EXPECT_EQ(port->flags, PORT_FLAG_DEVICE_OPENED | PORT_FLAG_COMM_DEVICE);
    EXPECT_EQ(FirstTarget(u"NONSPOOLED_" + dosName), pty->wideSlavePath());
    EXPECT_EQ(std::u16string(port->deviceTarget), pty->wideSlavePath());

    termios settings{};
    ASSERT_TRUE(pty->Settings(&settings));
    EXPECT_EQ(cfgetospeed(&settings), c.speed);
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.twoStopBits);
    const bool xonXoff = c.asRead ? (before.c_iflag & IXON) != 0 : c.xonXoff;
    EXPECT_EQ((settings.c_iflag & IXON) != 0, xonXoff);
    EXPECT_EQ(settings.c_lflag & ICANON, 0u) << "the state was written back";

    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(port->hDevice, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 200u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);  // as a new handle reports it
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 5000u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 30000u);

    EXPECT_TRUE(ClosePort(port));
    EXPECT_EQ(port->deviceTarget, nullptr);
    EXPECT_TRUE(IsOpenHandle(port->hDevice)) << "the device stays open for the next job";
  }
}

// A COM device, once open, is used again as it is: a changed DOS device is not even
// looked at.
TEST_F(DevicePortTest, ComPortOpenedOnceAndReused) {
  StartWith({u"COM10:"});
  Pty* pty = DeviceFor(u"COM10");
  PortEntry* port = Open(u"COM10:");
  ASSERT_NE(port, nullptr);
  HANDLE device = port->hDevice;
  ASSERT_TRUE(IsOpenHandle(device));
  EXPECT_TRUE(ClosePort(port));

  Pty other;
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM10", other.wideSlavePath().c_str()));
  ASSERT_EQ(Open(u"COM10:"), port);
  EXPECT_EQ(port->hDevice, device);
  EXPECT_EQ(port->deviceTarget, nullptr) << "nothing was queried";
  EXPECT_EQ(FirstTarget(u"NONSPOOLED_COM10"), pty->wideSlavePath());

  ASSERT_TRUE(pty->Send("hello"));
  char buffer[5] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadPort(port, reinterpret_cast<LPBYTE>(buffer), sizeof buffer, &read));
  EXPECT_EQ(std::string(buffer, read), "hello");
  EXPECT_TRUE(ClosePort(port));
}

TEST_F(DevicePortTest, ComPortOpenResumesImpersonation) {
  StartWith({u"COM15:"});
  DeviceFor(u"COM15");
  RunImpersonating(static_cast<DWORD>(getuid()), [&](HANDLE client) {
    PortEntry* port = Open(u"COM15:");
    EXPECT_NE(port, nullptr);
    EXPECT_TRUE(ThreadImpersonates(client));
    if (port != nullptr) ClosePort(port);
  });
}

// The spooler opens its ports in its own name, on a thread that impersonates nobody; there
// RevertToPrinterSelf answers null, as the platform documents. The port opens all the same,
// its device too, and the thread still impersonates nobody afterwards.
TEST_F(DevicePortTest, PortsOpenOnAThreadThatImpersonatesNobody) {
  StartWith({u"HALCYRA1:", u"COM16:", u"LPT7:"});
  DeviceFor(u"COM16");
  DeviceFor(u"LPT7");
  struct NullForNobody {
    NullForNobody() { SpoolerTestRevertAnswersNullForNobody(TRUE); }
    ~NullForNobody() { SpoolerTestRevertAnswersNullForNobody(FALSE); }
  } nullForNobody;
  struct Case {
    const char16_t* port;
    DWORD flags;
  };
  const Case cases[] = {
      {u"HALCYRA1:", 0},
      {u"COM16:", PORT_FLAG_DEVICE_OPENED | PORT_FLAG_COMM_DEVICE},
      {u"LPT7:", PORT_FLAG_DEVICE_OPENED | PORT_FLAG_COMM_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.port));
    PortEntry* port = Open(c.port);
    EXPECT_NE(port, nullptr);
    if (port == nullptr) continue;
    EXPECT_EQ(port->flags, c.flags);
    EXPECT_EQ(IsOpenHandle(port->hDevice) != FALSE, c.flags != 0);
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_LAST_ERROR(ERROR_NO_TOKEN);
    EXPECT_TRUE(ClosePort(port));
  }
}

// The write time-out of an LPT port is the retry time-out in milliseconds; every other
// field stays as the device reported it.
TEST_F(DevicePortTest, LptPortTimeouts) {
  StartWith({u"LPT7:"});
  Pty* pty = DeviceFor(u"LPT7");
  (void)pty;
  struct Case {
    const char16_t* stored;  // null: no retry time-out stored
    DWORD writeConstant;
  };
  const Case cases[] = {{nullptr, 45000}, {u"30", 30000}, {u"5000000", 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.stored ? "stored" : "none stored") << " " << c.writeConstant);
    if (c.stored == nullptr) {
      RemoveRetryTimeout();
    } else {
      StoreRetryTimeout(REG_SZ, TextBytes(c.stored));
    }
    PortEntry* port = Open(u"LPT7:");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->flags, PORT_FLAG_DEVICE_OPENED | PORT_FLAG_COMM_DEVICE);
    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(port->hDevice, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, c.writeConstant);
    EXPECT_TRUE(ClosePort(port));
  }
}

// Every open of an LPT port opens its device anew; the handle of the earlier open is
// closed first rather than lost.
TEST_F(DevicePortTest, LptPortReopenClosesEarlierDevice) {
  StartWith({u"LPT8:"});
  DeviceFor(u"LPT8");
  PortEntry* port = Open(u"LPT8:");
  ASSERT_NE(port, nullptr);
  HANDLE earlier = port->hDevice;
  ASSERT_TRUE(IsOpenHandle(earlier));
  EXPECT_TRUE(ClosePort(port));

  ASSERT_EQ(Open(u"LPT8:"), port);
  EXPECT_TRUE(IsOpenHandle(port->hDevice));
  EXPECT_NE(port->hDevice, earlier);
  COMMTIMEOUTS timeouts{};
  SetLastError(0);
  EXPECT_FALSE(GetCommTimeouts(earlier, &timeouts));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ClosePort(port));
}

// Targets are listed most recent first: the spooler's own pipe is passed over.
TEST_F(DevicePortTest, SpoolerPipeFirstDeviceSecond) {
  StartWith({u"COM16:"});
  Pty* pty = DeviceFor(u"COM16");
  const std::u16string pipe = std::u16string(kSpoolerPipePrefix) + u"COM16";
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM16", pipe.c_str()));

  PortEntry* port = Open(u"COM16:");
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(IsOpenHandle(port->hDevice));
  EXPECT_EQ(FirstTarget(u"NONSPOOLED_COM16"), pty->wideSlavePath());
  EXPECT_EQ(std::u16string(port->deviceTarget), pipe) << "the first target is kept";
  EXPECT_TRUE(ClosePort(port));
}

TEST_F(DevicePortTest, OnlySpoolerPipeCannotBeOpened) {
  StartWith({u"COM17:"});
  const std::u16string pipe = std::u16string(kSpoolerPipePrefix) + u"com17";
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM17", pipe.c_str()));
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"COM17", pipe.c_str()));
  EXPECT_EQ(Open(u"COM17:"), nullptr);
  EXPECT_EQ(FirstTarget(u"NONSPOOLED_COM17"), u"") << "no alias is left";
  PortEntry* port = monitor()->ports;
  EXPECT_EQ(port->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(port->deviceTarget, nullptr);
  EXPECT_EQ(port->openCount, 0u);
}

// A DOS device that leads to a file: the file is created when missing, emptied, and
// closed again within the open, and its alias removed.
TEST_F(DevicePortTest, FileTargetCreatedEmptiedAndClosed) {
  StartWith({u"OUTFILE:"});
  ASSERT_TRUE(DefineDosDeviceW(0, u"OUTFILE", u"C:\\port.prn"));
  const std::filesystem::path file = std::filesystem::path(PlatformMachineRoot()) / "drive_c" / "port.prn";
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing file" : "missing file");
    if (existing) std::ofstream(file) << "earlier job";
    PortEntry* port = Open(u"OUTFILE:");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
    EXPECT_EQ(port->hDevice, INVALID_HANDLE_VALUE);
    EXPECT_EQ(port->flags, PORT_FLAG_DEVICE_OPENED);
    EXPECT_EQ(FirstTarget(u"NONSPOOLED_OUTFILE"), u"");
    EXPECT_EQ(std::u16string(port->deviceTarget), u"\\??\\C:\\port.prn");
    // The file is closed: another writer may open it alone.
    HANDLE other = CreateFileW(u"C:\\port.prn", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    EXPECT_TRUE(ClosePort(port));
    std::filesystem::remove(file);
  }
}

// A definition of the alias that someone else made before the open is neither removed
// nor opened through: the open uses, and takes down again, only the port's own.
TEST_F(DevicePortTest, OpenLeavesAnEarlierAliasDefinitionOfOthers) {
  const std::u16string kOther = u"\\??\\C:\\other.prn";
  const std::u16string pipe = std::u16string(kSpoolerPipePrefix) + u"PIPED";
  struct Case {
    const char* what;
    const char16_t* port;
    bool opens;
  };
  const Case cases[] = {
      {"a file device, opened and closed within the open", u"OUTFILE:", true},
      {"only the spooler's pipe, nothing to open", u"PIPED:", false},
  };
  StartWith({u"OUTFILE:", u"PIPED:"});
  ASSERT_TRUE(DefineDosDeviceW(0, u"OUTFILE", u"C:\\port.prn"));
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, u"PIPED", pipe.c_str()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name = c.port;
    std::u16string alias = u"NONSPOOLED_" + name.substr(0, name.size() - 1);
    ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, alias.c_str(), kOther.c_str()));
    PortEntry* port = Open(name);
    EXPECT_EQ(port != nullptr, c.opens);
    EXPECT_EQ(FirstTarget(alias), kOther);
    EXPECT_TRUE(DefineDosDeviceW(DDD_REMOVE_DEFINITION, alias.c_str(), nullptr));
    EXPECT_EQ(FirstTarget(alias), u"") << "the other definition was the only one left";
    if (port) {
      EXPECT_TRUE(ClosePort(port));
    }
  }
}

// A DOS device whose port name is too long for the step's 260-character names fails to
// open and leaves no alias behind.
TEST_F(DevicePortTest, NameTooLongForTheDeviceStep) {
  const std::u16string dosName = u"D" + std::u16string(239, u'X');
  StartWith({dosName});
  DeviceFor(dosName);
  EXPECT_EQ(Open(dosName), nullptr);
  EXPECT_EQ(FirstTarget(u"NONSPOOLED_" + dosName), u"");
  EXPECT_EQ(monitor()->ports->hDevice, INVALID_HANDLE_VALUE);
}

TEST_F(DevicePortTest, NameTests) {
  struct Case {
    const char16_t* name;
    bool com;
    bool lpt;
  };
  const Case cases[] = {
      {u"COM1:", true, false}, {u"com:", true, false},   {u"cOmX:", true, false},
      {u"COM1", false, false}, {u"CO:", false, false},   {u"LPT1:", false, true},
      {u"lpt:", false, true},  {u"LPT1", false, false},  {u"FILE:", false, false},
      {u":", false, false},    {u"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::u16string(c.name).size() << " characters");
    EXPECT_EQ(IsComPortName(c.name) != FALSE, c.com);
    EXPECT_EQ(IsLptPortName(c.name) != FALSE, c.lpt);
  }
  EXPECT_FALSE(IsComPortName(nullptr));

  struct Strip {
    std::u16string before;
    std::u16string after;
  };
  const Strip strips[] = {{u"COM1:", u"COM1"}, {u"COM1::", u"COM1:"}, {u"COM1", u"COM1"}, {u":", u""}, {u"", u""}};
  for (const Strip& s : strips) {
    std::u16string text = s.before;
    StripTrailingColon(text.data());
    EXPECT_EQ(std::u16string(text.c_str()), s.after);
  }
}

}  // namespace
}  // namespace hcy::test
