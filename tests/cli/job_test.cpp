// The job commands of halcyra: print, jobs and log, run as a separate process on a machine
// root of the test's own, with the real monitor and the reference UI program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform_test.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/reachable_program.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

// The value of "key: value" in a command's output, or "".
std::string Field(const std::string& out, const std::string& key) {
  for (const std::string& line : Lines(out)) {
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return "";
}

// A document of a few pages with every byte value in it, a few hundred KiB long.
std::string SampleDocument() {
  std::string data = "%!PS-Adobe-3.0\n%%Pages: 3\n";
  for (int page = 1; page <= 3; ++page) {
    data += "%%Page: " + std::to_string(page) + " " + std::to_string(page) + "\n";
    for (int line = 0; line < 2000; ++line) data += "(line " + std::to_string(line) + ") show\n";
    for (int value = 0; value < 256; ++value) data.push_back(static_cast<char>(value));
    data += "\nshowpage\n";
  }
  return data + "%%EOF\n";
}

using JobCommandTest = CliTest;

TEST_F(JobCommandTest, PrintRelaysAFileWhichJobsAndLogThenShow) {
  InstallMonitor();
  std::string input = temp_.At("sample.ps");
  std::string document = SampleDocument();
  WriteFile(input, document);

  ProgramResult print =
      InRoot({"print", input, "--document", "sample, one.ps", "--pages", "3", "--timeout", "45"});
  ASSERT_EQ(print.exitCode, 0) << print.out << print.err;
  std::string job = Field(print.out, "job");
  ASSERT_TRUE(std::regex_match(job, std::regex("[0-9]+"))) << print.out;
  EXPECT_EQ(Field(print.out, "relayed"), std::to_string(document.size()));
  EXPECT_EQ(Field(print.out, "outcome"), "completed");
  std::string folder = Field(print.out, "host folder");
  std::string name = fs::path(folder).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{17}-" + job))) << name;
  EXPECT_EQ(Field(print.out, "filed"), "C:\\ProgramData\\Corvantis\\Halcyra\\Jobs\\" + name);
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(DataFolder() + "/Jobs"));
  EXPECT_TRUE(ReadFile(folder + "/data.prn") == document) << "data.prn differs from the input";

  std::vector<std::string> table = Lines(InRoot({"jobs"}).out);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_TRUE(std::regex_match(table[1], std::regex(job + " +completed +3 +" + std::to_string(document.size()) +
                                                    " +sample, one\\.ps +" + name)))
      << table[1];
  std::string json = InRoot({"jobs", "--json"}).out;
  EXPECT_NE(json.find("\"jobId\": " + job + ", \"document\": \"sample, one.ps\", \"pages\": 3, \"outcome\": "
                      "\"completed\", \"bytes\": " + std::to_string(document.size())),
            std::string::npos)
      << json;

  ProgramResult log = InRoot({"log"});
  EXPECT_EQ(log.exitCode, 0) << log.err;
  EXPECT_NE(log.out.find(",Qv3StartDocPort,Start,\r\n"), std::string::npos) << log.out;
  ProgramResult uiLog = InRoot({"log", "--ui"});
  EXPECT_EQ(uiLog.exitCode, 0) << uiLog.err;
  EXPECT_FALSE(uiLog.out.empty());
}

TEST_F(JobCommandTest, PrintNamesWhatKeepsTheJobFromBeingSpooled) {
  InstallMonitor();
  std::string input = temp_.At("one.prn");
  WriteFile(input, "one page\f");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"print", temp_.At("missing.prn")}, "cannot print " + temp_.At("missing.prn") + ": "},
      {{"print", temp_.path()}, "cannot print " + temp_.path() + ": not a regular file"},
      {{"print", input, "--printer", "Nope"}, "no printer \"Nope\": error 1801 (the printer name is invalid)"},
  };
  for (const auto& c : cases) {
    ProgramResult result = InRoot(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_EQ(result.err.rfind("halcyra: " + c.message, 0), 0u) << result.err;
  }
}

TEST_F(JobCommandTest, PrintReportsAJobTheMonitorCouldNotStart) {
  InstallMonitor();
  // The UI program's folder is named where it is not.
  ASSERT_TRUE(PlatformSetMachineRoot(Root().c_str()));
  HKEY product = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvantis\\Halcyra", 0, KEY_SET_VALUE, &product),
            ERROR_SUCCESS);
  const WCHAR nowhere[] = u"C:\\Nowhere";
  ASSERT_EQ(RegSetValueExW(product, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(nowhere), sizeof nowhere),
            ERROR_SUCCESS);
  RegCloseKey(product);
  std::string input = temp_.At("one.prn");
  WriteFile(input, "one page\f");

  ProgramResult print = InRoot({"print", input});
  EXPECT_EQ(print.exitCode, 1);
  std::string job = Field(print.out, "job");
  EXPECT_EQ(print.err, "halcyra: the monitor could not start job " + job +
                           ": error 3 (the system cannot find the path specified); see 'halcyra log'\n");
  EXPECT_NE(InRoot({"log"}).out.find(",Qv3StartDocPort : InvokeUI,FALSE,ErrorCode:3\r\n"), std::string::npos);
}

TEST_F(JobCommandTest, PrintAsAnotherUserNeedsRoot) {
  // Run as an ordinary account; the check comes before anything is read.
  std::optional<unsigned> nobody;
  if (geteuid() == 0) nobody = 65534;
  // That account may not reach the build tree: it runs a copy it can reach.
  ReachableProgram halcyra(HALCYRA_PATH);
  ASSERT_FALSE(halcyra.path().empty()) << halcyra.why();
  ProgramResult result = RunProgram(halcyra.path(), {"--root", Root(), "print", "x.prn", "--user", "someone"}, Clean(),
                                    60, nobody);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err.rfind("halcyra: --user needs root\n", 0), 0u) << result.err;
}

TEST_F(JobCommandTest, JobsListsTheFiledRecordsAndNamesTheUnreadableOnes) {
  InstallMonitor();
  EXPECT_EQ(InRoot({"jobs"}).out, "No filed jobs.\n");
  EXPECT_EQ(InRoot({"jobs", "--json"}).out, "[]\n");

  const std::string jobs = DataFolder() + "/Jobs/";
  const std::map<std::string, std::string> records = {
      {"20210610120000000-7",
       "{\"jobId\": 7, \"document\": \"a \\\"quoted\\\", caf\\u00e9 \\ud83d\\udda8 \\ud800\", \"pages\": 2, \"outcome\": \"completed\", "
       "\"bytes\": 12}\n"},
      {"20210610120000001-3", "{\"jobId\": 3, \"document\": \"\", \"pages\": 0, \"outcome\": \"cancelled\", \"bytes\": 0}"},
      {"20210610120000002-5", ""},  // still being received: no record yet
      {"20210610120000003-9", "{\"jobId\": 9, \"document\": "},
  };
  for (const auto& [folder, record] : records) {
    ASSERT_TRUE(fs::create_directory(jobs + folder));
    if (!record.empty()) WriteFile(jobs + folder + "/job.json", record);
  }

  ProgramResult listed = InRoot({"jobs"});
  EXPECT_EQ(listed.exitCode, 0);
  std::vector<std::string> table = Lines(listed.out);
  ASSERT_EQ(table.size(), 3u) << listed.out;
  EXPECT_TRUE(std::regex_match(table[0], std::regex("ID +OUTCOME +PAGES +BYTES +DOCUMENT +FOLDER"))) << table[0];
  EXPECT_TRUE(std::regex_match(table[1], std::regex("3 +cancelled +0 +0 +20210610120000001-3"))) << table[1];
  EXPECT_TRUE(std::regex_match(table[2], std::regex("7 +completed +2 +12 +a \"quoted\", café \xf0\x9f\x96\xa8 \xef\xbf\xbd +20210610120000000-7")))
      << table[2];
  EXPECT_EQ(listed.err, "halcyra: cannot read the job record in " + jobs + "20210610120000003-9: job.json is not a job record\n");

  std::string json = InRoot({"jobs", "--json"}).out;
  EXPECT_EQ(json,
            "[\n"
            "  {\"jobId\": 3, \"document\": \"\", \"pages\": 0, \"outcome\": \"cancelled\", \"bytes\": 0, "
            "\"folder\": \"C:\\\\ProgramData\\\\Corvantis\\\\Halcyra\\\\Jobs\\\\20210610120000001-3\", "
            "\"hostFolder\": \"" + jobs + "20210610120000001-3\"},\n"
            "  {\"jobId\": 7, \"document\": \"a \\\"quoted\\\", café \xf0\x9f\x96\xa8 \xef\xbf\xbd\", \"pages\": 2, \"outcome\": \"completed\", "
            "\"bytes\": 12, \"folder\": \"C:\\\\ProgramData\\\\Corvantis\\\\Halcyra\\\\Jobs\\\\20210610120000000-7\", "
            "\"hostFolder\": \"" + jobs + "20210610120000000-7\"}\n"
            "]\n");
}

// A print whose spooler process has a CUPS job in its environment, as the CUPS backend's
// has: the UI program the monitor starts inherits it and names the CUPS job in the record,
// which jobs shows.
TEST_F(JobCommandTest, JobsShowsTheCupsJobAFiledJobCameFrom) {
  InstallMonitor();
  std::string input = temp_.At("cups.prn");
  WriteFile(input, "from cups\f");
  ProgramResult print = Halcyra({"--root", Root(), "print", input, "--document", "cups.prn", "--timeout", "45"},
                                Clean({{"HALCYRA_CUPS_JOB", "42"}, {"HALCYRA_CUPS_QUEUE", "Office"}}));
  ASSERT_EQ(print.exitCode, 0) << print.out << print.err;
  const std::string job = Field(print.out, "job");
  const std::string name = fs::path(Field(print.out, "host folder")).filename().string();
  ProgramResult plain = InRoot({"print", input, "--document", "plain.prn", "--timeout", "45"});
  ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
  const std::string plainJob = Field(plain.out, "job");

  std::vector<std::string> table = Lines(InRoot({"jobs"}).out);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_TRUE(std::regex_match(table[0], std::regex("ID +CUPS +OUTCOME +PAGES +BYTES +DOCUMENT +FOLDER"))) << table[0];
  EXPECT_TRUE(std::regex_match(table[1], std::regex(job + " +42 +completed +1 +10 +cups\\.prn +" + name))) << table[1];
  EXPECT_TRUE(std::regex_match(table[2], std::regex(plainJob + " +completed +1 +10 +plain\\.prn +\\S+"))) << table[2];
  std::string json = InRoot({"jobs", "--json"}).out;
  EXPECT_NE(json.find("\"jobId\": " + job + ", \"document\": \"cups.prn\", \"pages\": 1, \"outcome\": \"completed\", "
                      "\"bytes\": 10, \"cupsJob\": 42, \"cupsQueue\": \"Office\", \"folder\": "),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"document\": \"plain.prn\", \"pages\": 1, \"outcome\": \"completed\", \"bytes\": 10, "
                      "\"folder\": "),
            std::string::npos)
      << json;

  // A record that names its CUPS job wrongly is not a record jobs can list.
  const std::string broken = DataFolder() + "/Jobs/20210610120000000-8";
  ASSERT_TRUE(fs::create_directory(broken));
  WriteFile(broken + "/job.json",
            "{\"jobId\": 8, \"document\": \"\", \"pages\": 0, \"outcome\": \"cancelled\", \"bytes\": 0, "
            "\"cupsJob\": \"42\"}");
  EXPECT_EQ(InRoot({"jobs"}).err,
            "halcyra: cannot read the job record in " + broken + ": job.json names its CUPS job wrongly\n");
}

TEST_F(JobCommandTest, LogPrintsTheChosenDaysFileAsItStands) {
  InstallMonitor();
  const std::string monitorLog = "2021-06-10 09:00:00,  0.000000,000.000000,Qv3StartDocPort,Start,\r\n"
                                 "2021-06-10 09:00:01,  1.500000,001.500000,Qv3EndDocPort : PipeSendEnd,TRUE,a, b\r\n";
  WriteFile(DataFolder() + "/zolCL_20210610.log", monitorLog);
  WriteFile(DataFolder() + "/zolUI_20210610.log", "ui line\r\n");
  // The platform matches names without regard to case.
  WriteFile(DataFolder() + "/ZOLCL_20200229.LOG", "leap day\r\n");

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"log", "--day", "20210610"}, 0, monitorLog, ""},
      {{"log", "--ui", "--day=20210610"}, 0, "ui line\r\n", ""},
      {{"log", "--day", "20200229"}, 0, "leap day\r\n", ""},
      {{"log", "--day", "20210611"}, 1, "", "halcyra: no log for 20210611"},
      {{"log", "--ui", "--day", "20200229"}, 1, "", "halcyra: no log for 20200229"},
  };
  for (const auto& c : cases) {
    ProgramResult result = InRoot(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[1];
    EXPECT_EQ(result.out, c.out) << c.args[1];
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
  }
}

}  // namespace
}  // namespace hcy::test
