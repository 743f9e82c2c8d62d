#include "tests/cli/cli_fixture.h"

#include <fstream>
#include <sstream>

namespace hcy::test {

Environment Clean(Environment changes) {
  changes.emplace("HALCYRA_ROOT", std::nullopt);
  return changes;
}

ProgramResult Halcyra(const std::vector<std::string>& args, const Environment& environment) {
  return RunProgram(HALCYRA_PATH, args, environment);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream stream(path, std::ios::binary);
  stream << content;
  ASSERT_TRUE(stream.good()) << path;
}

ProgramResult CliTest::InRoot(std::vector<std::string> args) const {
  args.insert(args.begin(), {"--root", Root()});
  return Halcyra(args);
}

void CliTest::InstallMonitor() {
  ProgramResult setup = InRoot({"setup"});
  ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
}

}  // namespace hcy::test
