// The UI program's side of the pipe meeting.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"
#include "ui/rendezvous.h"

namespace {

// A monitor that opens the pipe, writes the whole job and closes before the UI program
// gets to ConnectNamedPipe must not lose the job: the bytes are still there to read.
TEST(UiRendezvous, ClientThatAlreadyWroteAndClosedStillDeliversItsBytes) {
  hcy::test::TempMachineRoot root;
  const std::u16string name = u"\\\\.\\pipe\\WJXMonUI-20261222101112123";
  DWORD error = 0;
  HANDLE server = hcy::ui::CreateJobPipe(name, &error);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << error;

  HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(client, "job", 3, &written, nullptr));
  ASSERT_TRUE(CloseHandle(client));

  EXPECT_EQ(hcy::ui::AwaitClient(server, name, 5000, &error), hcy::ui::ConnectVerdict::Connected) << error;
  char buffer[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &read, nullptr)) << GetLastError();
  EXPECT_EQ(std::string(buffer, read), "job");
  EXPECT_FALSE(ReadFile(server, buffer, sizeof buffer, &read, nullptr));
  EXPECT_LAST_ERROR(ERROR_BROKEN_PIPE);
  CloseHandle(server);
}

}  // namespace
