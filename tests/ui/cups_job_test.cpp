// The CUPS job in job.json: the UI program reads it from its environment, as the CUPS
// backend sets it and the monitor passes it on, and names it in the record it files.
#include "ui/cups_job.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform_cxx.h"
#include "tests/support/temp_machine_root.h"
#include "ui/job_record.h"
#include "ui/ui_program.h"

namespace hcy::test {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets (or, with none, unsets) a variable of this process's environment.
void SetVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ASSERT_EQ(setenv(name, value->c_str(), 1), 0);
  } else {
    ASSERT_EQ(unsetenv(name), 0);
  }
}

// Runs the UI program on a thread for job `jobId` and plays the monitor's part: takes
// Ready once the program lets it go, sends `data` without an ending and closes the pipe.
// Returns the program's exit status, -1 when the meeting failed.
int ServeOneJob(DWORD jobId, const std::string& data) {
  const std::string stamp = "20261225101112123";
  std::u16string pipe = u"\\\\.\\pipe\\WJXMonUI-" + Wide(stamp);
  std::u16string ready = u"Global\\WJXMonUI_Ready-" + Wide(stamp);
  std::u16string cancel = u"Global\\WJXMonUI_Cancel-" + Wide(stamp);
  std::u16string program = u"", folder = u"C:\\Data", id = Wide(std::to_string(jobId));
  LPWSTR argv[] = {program.data(), pipe.data(), ready.data(), cancel.data(), folder.data(), id.data()};
  int exitCode = -1;
  std::thread ui([&] { exitCode = hcy::ui::RunUiProgram(6, argv); });
  bool met = false;
  HANDLE readyMutex = nullptr;
  for (int i = 0; i < 500 && !readyMutex; ++i) {
    readyMutex = OpenMutexW(SYNCHRONIZE, FALSE, ready.c_str());
    if (!readyMutex) Sleep(10);
  }
  if (readyMutex && WaitForSingleObject(readyMutex, 10000) == WAIT_OBJECT_0) {
    HANDLE client = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    met = client != INVALID_HANDLE_VALUE &&
          WriteFile(client, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    ReleaseMutex(readyMutex);
  }
  if (readyMutex) CloseHandle(readyMutex);
  ui.join();
  return met ? exitCode : -1;
}

TEST(CupsJob, TheUiProgramNamesTheCupsJobOfItsEnvironmentInTheRecord) {
  TempMachineRoot root;
  const std::string base =
      "{\"jobId\": %ID%, \"document\": \"\", \"pages\": 0, \"outcome\": \"incomplete\", \"bytes\": 4";
  struct Case {
    const char* what;
    std::optional<std::string> job;
    std::optional<std::string> queue;
    std::string fields;  // after the bytes
  } cases[] = {
      {"a CUPS job and its queue", "42", "Office \"2\"", ", \"cupsJob\": 42, \"cupsQueue\": \"Office \\\"2\\\"\""},
      {"no queue", "2147483647", std::nullopt, ", \"cupsJob\": 2147483647"},
      {"no CUPS job", std::nullopt, "Office", ""},
      {"an empty id", "", "Office", ""},
      {"not decimal", "4x2", "Office", ""},
      {"signed", "+42", "Office", ""},
      {"a leading zero", "042", "Office", ""},
      {"zero", "0", "Office", ""},
      {"beyond CUPS's ids", "2147483648", "Office", ""},
  };
  DWORD jobId = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetVariable("HALCYRA_CUPS_JOB", c.job);
    SetVariable("HALCYRA_CUPS_QUEUE", c.queue);
    ++jobId;
    EXPECT_EQ(ServeOneJob(jobId, "data"), hcy::ui::kExitFiled);
    std::string expected = base;
    expected.replace(expected.find("%ID%"), 4, std::to_string(jobId));
    EXPECT_EQ(ReadText(root.At("drive_c/Data/Jobs/20261225101112123-" + std::to_string(jobId) + "/job.json")),
              expected + c.fields + "}\n");
  }
  SetVariable("HALCYRA_CUPS_JOB", std::nullopt);
  SetVariable("HALCYRA_CUPS_QUEUE", std::nullopt);
}

TEST(CupsJob, AJobGivenUpNamesItsCupsJobBeforeTheReason) {
  hcy::ui::CupsJob cups{7, "Office"};
  EXPECT_EQ(hcy::ui::FailedJobRecordJson(10, "no room", cups),
            "{\"jobId\": 10, \"document\": \"\", \"pages\": 0, \"outcome\": \"failed\", \"bytes\": 0, "
            "\"cupsJob\": 7, \"cupsQueue\": \"Office\", \"reason\": \"no room\"}\n");
}

}  // namespace
}  // namespace hcy::test
