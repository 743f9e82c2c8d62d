// The process's command line in the Linux layer: what the host started it with.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"

namespace {

std::vector<std::u16string> Split(const std::u16string& line) {
  int argc = -1;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  std::vector<std::u16string> arguments;
  if (!argv) return arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  LocalFree(argv);
  return arguments;
}

// The process's own command line splits back into the arguments it was started with.
TEST(GetCommandLine, SplitsIntoThisProcessArguments) {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> started;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\0', start);
    started.push_back(hcy::Wide(bytes.substr(start, end - start)));
    start = end + 1;
  }
  LPWSTR line = GetCommandLineW();
  EXPECT_EQ(line, GetCommandLineW());
  EXPECT_EQ(Split(line), started);
}

}  // namespace
