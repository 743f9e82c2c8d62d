// CreateFileW of "\\.\NAME": what the name's first target leads to.
#include <sys/stat.h>

#include <string>

#include "tests/devices/device_test_util.h"
#include "tests/devices/pty_device.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

class DeviceOpenTest : public ::testing::Test {
 protected:
  static DWORD SizeOf(LPCWSTR path) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return INVALID_FILE_SIZE;
    DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    return size;
  }

  static void Write(HANDLE handle, const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  TempMachineRoot root_;
};

TEST_F(DeviceOpenTest, AFileTargetIsCreatedAndTruncatedAsAnyFile) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\spool", nullptr));
  ASSERT_TRUE(DefineDosDeviceW(0, u"PRN7", u"C:\\spool\\out.prn"));
  HANDLE device = OpenDevice(u"PRN7", OPEN_ALWAYS);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_LAST_ERROR(ERROR_SUCCESS);  // it was created
  EXPECT_EQ(GetFileType(device), static_cast<DWORD>(FILE_TYPE_DISK));
  Write(device, "hello");
  CloseHandle(device);
  EXPECT_EQ(SizeOf(u"C:\\spool\\out.prn"), 5u);

  device = OpenDevice(u"prn7", CREATE_ALWAYS);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_ALREADY_EXISTS);
  CloseHandle(device);
  EXPECT_EQ(SizeOf(u"C:\\spool\\out.prn"), 0u);
}

TEST_F(DeviceOpenTest, AHostDeviceTargetOpensTheDevice) {
  PtyDevice pty;
  ASSERT_GE(pty.master(), 0);
  // Only the first target counts; an alias leads through another name.
  DefineRaw(u"COM7", "/dev/null");
  DefineRaw(u"COM7", pty.slavePath());
  ASSERT_TRUE(DefineDosDeviceW(0, u"ALIAS7", u"COM7"));
  for (const char16_t* name : {u"COM7", u"ALIAS7"}) {
    SCOPED_TRACE(hcy::Narrow(name));
    HANDLE device = OpenDevice(name);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(GetFileType(device), static_cast<DWORD>(FILE_TYPE_CHAR));
    Write(device, "ping");
    EXPECT_EQ(pty.Receive(4), "ping");
    CloseHandle(device);
  }
}

TEST_F(DeviceOpenTest, AHostDeviceIsNeitherCreatedNorTruncated) {
  PtyDevice pty;
  ASSERT_GE(pty.master(), 0);
  DefineRaw(u"COM7", pty.slavePath());
  HANDLE device = OpenDevice(u"COM7", CREATE_ALWAYS);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_LAST_ERROR(ERROR_ALREADY_EXISTS);
  CloseHandle(device);
  EXPECT_EQ(OpenDevice(u"COM7", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_FILE_EXISTS);

  std::string missing = root_.At("no-such-tty");
  DefineRaw(u"COM8", missing);
  EXPECT_EQ(OpenDevice(u"COM8", OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  struct stat info;
  EXPECT_NE(stat(missing.c_str(), &info), 0);
}

TEST_F(DeviceOpenTest, ANamedPipeTargetConnectsToThePipe) {
  HANDLE server = CreateNamedPipeW(u"\\\\.\\pipe\\Spooler\\LPT5", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  DefineRaw(u"LPT5", "\\Device\\NamedPipe\\Spooler\\LPT5");
  HANDLE client = OpenDevice(u"LPT5");
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(GetFileType(client), static_cast<DWORD>(FILE_TYPE_PIPE));
  Write(client, "x");
  EXPECT_TRUE(ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
  char byte = 0;
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(server, &byte, 1, &read, nullptr));
  EXPECT_EQ(byte, 'x');
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(DeviceOpenTest, NamesThatLeadNowhereAreNotFound) {
  DefineRaw(u"SERIAL0", "\\Device\\Serial0");
  DefineRaw(u"NOBODY", "\\Device\\NamedPipe\\Nobody");
  DefineRaw(u"LOOP1", "\\??\\LOOP2");
  DefineRaw(u"LOOP2", "\\??\\LOOP1");
  DefineRaw(u"COM9", "/dev/null");
  for (const char16_t* name : {u"UNDEFINED", u"SERIAL0", u"NOBODY", u"LOOP1", u"COM9\\sub", u"C:"}) {
    SetLastError(0);
    EXPECT_EQ(OpenDevice(name), INVALID_HANDLE_VALUE) << hcy::Narrow(name);
    EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND) << hcy::Narrow(name);
  }
}

}  // namespace
}  // namespace hcy::test
