// Runs a program as a child process and collects what it printed. The child never
// outlives the call: one that does not end within the time limit is killed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hcy::test {

struct ProgramResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// `environment` changes the inherited environment: a value sets a variable, nullopt
// removes it. With `uid` (which needs root) the child runs as that user, with the same
// number as its group and no supplementary groups.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::optional<std::string>>& environment = {},
                         int timeoutSeconds = 60, std::optional<unsigned> uid = std::nullopt);

}  // namespace hcy::test
