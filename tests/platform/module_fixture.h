// A machine root with the test modules copied into C:\Windows\System32, and the record of
// the test module's DllMain calls.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform_test.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(HCY_TEST_MODULE_FILE, root_.At("drive_c/Windows/System32/HcyTestMod.dll"));
    std::filesystem::copy_file(HCY_TEST_PLAIN_FILE, root_.At("drive_c/Windows/System32/HcyPlain.dll"));
    setenv("HCY_TEST_MODULE_LOG", events_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HCY_TEST_MODULE_LOG");
    unsetenv("HCY_TEST_MODULE_FAIL_ATTACH");
  }

  // The DllMain calls so far, as "attach <handle>" / "detach <handle>".
  std::vector<std::string> Events() const {
    std::vector<std::string> lines;
    std::ifstream in(events_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::string Event(const char* what, HMODULE module) {
    char text[64];
    snprintf(text, sizeof text, "%s %p", what, static_cast<void*>(module));
    return text;
  }

  template <typename Function>
  static Function* Export(HMODULE module, const char* name) {
    // Through the generic function pointer type, which converts to every other.
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
  }

  TempMachineRoot root_;
  std::string events_ = root_.At("module_events.txt");
};

}  // namespace hcy::test
