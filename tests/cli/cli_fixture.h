// What the halcyra command's suites share: running the built command as a child process on
// a machine root of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

using Environment = std::map<std::string, std::optional<std::string>>;

// The child sees only what a test gives it: no root from the test runner's environment.
Environment Clean(Environment changes = {});

ProgramResult Halcyra(const std::vector<std::string>& args, const Environment& environment = Clean());

std::vector<std::string> Lines(const std::string& text);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

class CliTest : public ::testing::Test {
 protected:
  // A machine root the child creates; the test's own root is only its parent folder.
  std::string Root() const { return temp_.At("machine"); }
  // The product data folder's host path in that root.
  std::string DataFolder() const { return Root() + "/drive_c/ProgramData/Corvantis/Halcyra"; }
  // halcyra --root <Root()> args...
  ProgramResult InRoot(std::vector<std::string> args) const;
  void InstallMonitor();

  TempMachineRoot temp_;
};

}  // namespace hcy::test
