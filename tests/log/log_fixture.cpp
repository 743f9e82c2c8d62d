#include "tests/log/log_fixture.h"

#include <stdio.h>

#include <fstream>
#include <iterator>

#include "log/log_writer.h"

namespace hcy::test {

SYSTEMTIME LocalTime(int year, int month, int day, int hour, int minute, int second) {
  SYSTEMTIME time = {};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  return time;
}

void LogTest::SetUp() {
  SetClock(LocalTime(2021, 6, 10, 9, 15, 30));
  LARGE_INTEGER frequency;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  SetLogCounterFrequency(frequency.QuadPart);
}

void LogTest::TearDown() {
  PlatformTestClearClock();
  PlatformTestSetCounterFrequency(-1);
}

void LogTest::SetClock(const SYSTEMTIME& local) { PlatformTestSetClock(&local, 0); }

std::string LogTest::DataFile(const std::string& name) const {
  return root_.At(std::string(kDataFolderInRoot) + "/" + name);
}

std::string LogTest::LogFileOf(int year, int month, int day) const {
  char name[32];
  snprintf(name, sizeof name, "zolCL_%04d%02d%02d.log", year, month, day);
  return DataFile(name);
}

std::string LogTest::ReadBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> LogTest::Lines(const std::string& hostPath) {
  std::string text = ReadBytes(hostPath);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace hcy::test
