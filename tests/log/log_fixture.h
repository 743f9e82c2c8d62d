// Shared set-up of the log suites: a machine root of its own, the test clock frozen at a
// chosen local time, and helpers that read the log files back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform_test.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

// Windows and host paths of the product data folder.
inline constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Corvantis\\Halcyra";
inline constexpr char kDataFolderInRoot[] = "drive_c/ProgramData/Corvantis/Halcyra";

SYSTEMTIME LocalTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

class LogTest : public ::testing::Test {
 protected:
  // Freezes the clock at 10 June 2021 09:15:30 and gives the log the counter's frequency;
  // the day's file is not chosen yet.
  void SetUp() override;
  void TearDown() override;

  // Moves the test clock (and the performance counter with it).
  void SetClock(const SYSTEMTIME& local);
  void Advance(ULONGLONG milliseconds) { PlatformTestAdvanceClock(milliseconds); }

  // Host path of a file in the product data folder.
  std::string DataFile(const std::string& name) const;
  // Host path of the log file of a date.
  std::string LogFileOf(int year, int month, int day) const;
  // The whole file as bytes; empty when it is missing.
  static std::string ReadBytes(const std::string& hostPath);
  // The file's lines, each without its "\r\n" (a last line without it is kept as it is).
  static std::vector<std::string> Lines(const std::string& hostPath);

  const TempMachineRoot& root() const { return root_; }

 private:
  TempMachineRoot root_;
};

}  // namespace hcy::test
