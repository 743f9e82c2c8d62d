// halcyra check-ui: the reference UI program keeps every rule; the scripted UI program's
// misbehaviours each break the rule they should and no other; a missing program is a clear
// error. Each run leaves no temporary machine root behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

const char kMutexesRule[] = "it creates both mutexes (Ready and Cancel) with the names it was given";
const char kReadyRule[] = "it releases Ready only when its pipe listens";
const char kPipeRule[] = "it serves an inbound pipe under the printing user's account";
const char kBytesRule[] = "it reads every byte, the trailer or cancel marker too";
const char kCancelRule[] = "it holds Cancel to let a job go on";
const char* const kRules[] = {kMutexesRule, kReadyRule, kPipeRule, kBytesRule, kCancelRule};

// The verdict printed for each rule ("pass", "FAIL", "not checked").
std::map<std::string, std::string> Verdicts(const std::string& out) {
  std::map<std::string, std::string> verdicts;
  bool inRules = false;
  for (const std::string& line : Lines(out)) {
    if (line == "rules:") inRules = true;
    if (!inRules || line.size() < 16 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    std::string verdict = line.substr(2, 12);
    verdict.erase(verdict.find_last_not_of(' ') + 1);
    verdicts[line.substr(15)] = verdict;
  }
  return verdicts;
}

class CheckUiTest : public ::testing::Test {
 protected:
  // check-ui PROGRAM args..., its temporary machine root made in this test's folder.
  ProgramResult CheckUi(const std::string& program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"check-ui", program});
    return Halcyra(args, Clean({{"TMPDIR", temp_.path()}}));
  }

  // A copy of the scripted UI program (with the platform library it loads beside it) that
  // follows `script`.
  std::string ScriptedUi(const std::string& script) {
    fs::path folder = temp_.At("scripted");
    fs::create_directories(folder);
    fs::path source(SCRIPTED_UI_PATH);
    fs::copy_file(source, folder / "scripted_ui", fs::copy_options::overwrite_existing);
    fs::copy_file(source.parent_path() / "libhalcyraplatform.so", folder / "libhalcyraplatform.so",
                  fs::copy_options::overwrite_existing);
    WriteFile((folder / "behaviour").string(), script);
    return (folder / "scripted_ui").string();
  }

  void ExpectNoRootLeft() {
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("halcyra-check-ui-", 0), std::string::npos) << entry.path();
    }
  }

  TempMachineRoot temp_;
};

TEST_F(CheckUiTest, ReferenceUiProgramKeepsEveryRule) {
  ProgramResult run = CheckUi(REFERENCE_UI_PATH);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::map<std::string, std::string> verdicts = Verdicts(run.out);
  for (const char* rule : kRules) EXPECT_EQ(verdicts[rule], "pass") << rule << "\n" << run.out;
  EXPECT_NE(run.out.find("bytes written            307200 of 307200"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("trailer sent"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("cancel marker sent"), std::string::npos) << run.out;
  ExpectNoRootLeft();
}

struct Misbehaviour {
  const char* name;
  const char* script;
  const char* brokenRule;
};

class CheckUiMisbehaviourTest : public CheckUiTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(CheckUiMisbehaviourTest, BreaksItsRuleAndNoOther) {
  const Misbehaviour& misbehaviour = GetParam();
  ProgramResult run = CheckUi(ScriptedUi(misbehaviour.script), {"--timeout", "1"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  std::map<std::string, std::string> verdicts = Verdicts(run.out);
  for (const char* rule : kRules) {
    if (rule == misbehaviour.brokenRule) {
      EXPECT_EQ(verdicts[rule], "FAIL") << rule << "\n" << run.out;
    } else {
      EXPECT_NE(verdicts[rule], "FAIL") << rule << "\n" << run.out;
    }
  }
  ExpectNoRootLeft();
}

INSTANTIATE_TEST_SUITE_P(
    ScriptedUi, CheckUiMisbehaviourTest,
    ::testing::Values(Misbehaviour{"NeverCreatesTheMutexes", "behaviour=no-mutexes\n", kMutexesRule},
                      Misbehaviour{"ReleasesReadyWithNoPipe", "behaviour=no-pipe\nhold-ms=3000\n", kReadyRule},
                      Misbehaviour{"StopsReading", "behaviour=kill-at\nkill-at=data\n", kBytesRule},
                      Misbehaviour{"DoesNotHoldCancel", "behaviour=cancel\n", kCancelRule}),
    [](const ::testing::TestParamInfo<Misbehaviour>& param) { return std::string(param.param.name); });

TEST_F(CheckUiTest, MissingProgramIsAClearError) {
  std::string missing = temp_.At("no-such-program");
  ProgramResult run = CheckUi(missing);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot check " + missing), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");

  ProgramResult none = Halcyra({"check-ui"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("no program given"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace hcy::test
