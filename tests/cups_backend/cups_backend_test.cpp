// The CUPS backend as cupsd runs it: a child process as root, its environment set as CUPS
// sets it, on a machine root of the test's own. Discovery lists the monitor's ports; a job
// is relayed byte for byte as the CUPS job's user; bad input ends with one clear ERROR
// line and the backend(7) exit code, within a bound.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"
#include "tests/support/reachable_program.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

// The time limit in seconds for each backend run, so that a hanging backend ends as a failed test
// instead of blocking the suite.
constexpr int kBoundSeconds = 40;

class CupsBackendTest : public CliTest {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies may
  // dereference getpwnam("nobody") without a check of their own.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the backend runs as root, as CUPS runs it";
    if (!getpwnam_ok("nobody")) GTEST_SKIP() << "no account \"nobody\"";
    // The job's account reaches the root and the job's file.
    fs::permissions(temp_.path(), fs::perms(0755));
    InstallMonitor();
    fs::create_directory(ServerRoot());
    // The comment and the blank line ahead of Root are deliberate input: the backend has to get
    // past both to find the machine root.
    WriteFile(ServerRoot() + "/halcyra.conf", "# the machine root of the tests\n\nRoot " + Root() + "\n");
  }
  static bool getpwnam_ok(const char* name) { return getpwnam(name) != nullptr; }

  std::string ServerRoot() const { return temp_.At("cups"); }
  std::string JobsFolder() const { return DataFolder() + "/Jobs"; }

  // The values cupsd would hand to a backend for queue "lab". Tests change the URI to aim at
  // another port; the discovery runs build their own environment without a device or printer.
  Environment BackendEnvironment(const std::string& uri = "halcyra:/HALCYRA1:") const {
    return Clean({{"DEVICE_URI", uri}, {"PRINTER", "lab"}, {"CUPS_SERVERROOT", ServerRoot()}});
  }
  ProgramResult Backend(const std::vector<std::string>& args, const Environment& environment) const {
    return RunProgram(BACKEND_PATH, args, environment, kBoundSeconds);
  }
  ProgramResult Backend(const std::vector<std::string>& args) const { return Backend(args, BackendEnvironment()); }

  std::string WriteJobFile(const std::string& name, const std::string& content) {
    const std::string path = temp_.At(name);
    WriteFile(path, content);
    return path;
  }

  // The folders the UI program filed jobs in.
  std::vector<fs::path> FiledJobs() const {
    std::vector<fs::path> jobs;
    std::error_code ignored;
    // The ignored error makes a missing Jobs folder count as no jobs, which the tests of refused
    // input compare with 0. Iteration order is unspecified, so tests take jobs[0] only after
    // asserting that there is exactly one.
    for (const auto& entry : fs::directory_iterator(JobsFolder(), ignored)) jobs.push_back(entry.path());
    return jobs;
  }
};

// The line of `text` that starts with `prefix`, or "".
std::string LineStarting(const std::string& text, const std::string& prefix) {
  for (const std::string& line : Lines(text)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

// No arguments means discovery. The port name is chosen for characters that have a meaning in a
// URI: the space becomes %20, ? %3F, # %23 and % %25, while the final colon stays as it is. The
// description in quotes keeps the plain name.
TEST_F(CupsBackendTest, DiscoveryListsEveryPortOfTheMonitorAndNothingWithoutConfiguration) {
  ProgramResult added = InRoot({"add-port", "LAB 2?#%:"});
  ASSERT_EQ(added.exitCode, 0) << added.out << added.err;

  ProgramResult listed = Backend({}, Clean({{"CUPS_SERVERROOT", ServerRoot()}}));
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "direct halcyra:/HALCYRA1: \"Halcyra\" \"Halcyra port HALCYRA1:\"\n"
            "direct halcyra:/LAB%202%3F%23%25: \"Halcyra\" \"Halcyra port LAB 2?#%:\"\n");

  // The encoded URI names the port again: a job on it runs.
  const std::string file = WriteJobFile("odd.prn", "to the odd port\f");
  // The arguments follow CUPS's order: job id, user, title, copies, options and, when there is
  // one, the file.
  ProgramResult job = Backend({"5", "nobody", "odd", "1", "", file}, BackendEnvironment("halcyra:/LAB%202%3F%23%25:"));
  EXPECT_EQ(job.exitCode, 0) << job.err;

  // Without its configuration the backend must still exit with 0 and print nothing on standard
  // output, where a device list is expected; the reason goes to standard error as a DEBUG line.
  fs::remove(ServerRoot() + "/halcyra.conf");
  ProgramResult none = Backend({}, Clean({{"CUPS_SERVERROOT", ServerRoot()}}));
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(LineStarting(none.err, "DEBUG: no Halcyra machine root configured in " + ServerRoot() + "/halcyra.conf"),
            "")
      << none.err;
}

TEST_F(CupsBackendTest, AFileIsFiledByteForByteAsTheUsersJobWithTheTitleAndItsCopies) {
  std::string data = "first line\r\n";
  // Adds each byte value once, NUL included, after a CR LF line, so any text conversion or stop at
  // a NUL on the way changes the result. The file has 12 + 256 = 268 bytes and the filed document
  // 536.
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  const std::string file = WriteJobFile("d00042-001", data);
  chmod(file.c_str(), 0600);  // CUPS's spool file: root's alone

  ProgramResult result = Backend({"42", "nobody", "Quarterly report", "2", "job-impressions=3", file});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Two numberings meet here: 1 is Halcyra's own job number in this new root, 42 the id CUPS gave.
  EXPECT_NE(LineStarting(result.err, "INFO: Halcyra job 1 on port HALCYRA1: (printer \"lab\", CUPS job 42"), "")
      << result.err;
  std::vector<fs::path> jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(ReadFile((jobs[0] / "data.prn").string()), data + data);  // two copies in one document
  const std::string record = ReadFile((jobs[0] / "job.json").string());
  EXPECT_NE(record.find("\"document\": \"Quarterly report\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"pages\": 6"), std::string::npos) << record;  // 3 impressions, twice
  EXPECT_NE(record.find("\"outcome\": \"completed\""), std::string::npos) << record;
  // The UI program ran as the CUPS job's user: what it filed is that account's.
  struct stat status = {};
  ASSERT_EQ(stat((jobs[0] / "job.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, getpwnam("nobody")->pw_uid);
}

// With five arguments and no file name the backend reads standard input, which it cannot read a
// second time. Copies is 3, yet the filed data must equal the input once: 200,001 bytes, not
// 600,003.
TEST_F(CupsBackendTest, StandardInputIsSentOnceWhateverTheCopies) {
  const std::string file = WriteJobFile("input.prn", std::string(200000, 'x') + "\f");
  // After -c and the script, sh takes the next operands as $0 and $1: the backend and the input
  // file. exec replaces the shell, so the exit code and the time limit apply to the backend
  // itself.
  ProgramResult result = RunProgram("/bin/sh", {"-c", "exec \"$0\" 7 nobody piped 3 '' < \"$1\"", BACKEND_PATH, file},
                                    BackendEnvironment(), kBoundSeconds);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<fs::path> jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(ReadFile((jobs[0] / "data.prn").string()), ReadFile(file));
}

// One row of the table. `name` becomes part of the test's name, so it may hold only letters,
// digits and underscores. "EMPTY" in `args` stands for a file of no bytes, and an empty `uri`
// selects the usual port.
struct BadInput {
  const char* name;
  std::vector<std::string> args;  // after the job id; "FILE" stands for a file of one byte
  std::string uri;
  int exitCode;
  std::string error;  // the start of the ERROR: line
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BadInput's namespace;
// failures then show the row's name instead of the raw bytes of the struct.
void PrintTo(const BadInput& bad, std::ostream* out) { *out << bad.name; }

class CupsBackendBadInputTest : public CupsBackendTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(CupsBackendBadInputTest, EndsWithAClearErrorAndTheExitCodeWithoutAJob) {
  const BadInput& bad = GetParam();
  const std::string one = WriteJobFile("one.prn", "1");
  const std::string empty = WriteJobFile("empty.prn", "");
  std::vector<std::string> args = {"9"};
  // Takes each argument by value, because the parameter is const and the placeholders are replaced
  // in the copy.
  for (std::string arg : bad.args) {
    if (arg == "FILE") arg = one;
    if (arg == "EMPTY") arg = empty;
    args.push_back(arg);
  }
  // This row's fault lies in the machine root, not in the arguments: mode 0775 makes the registry
  // folder writable by its group. Renaming the row without changing this comparison would leave
  // the root intact and the test failing.
  if (std::string(bad.name) == "untrusted_root") fs::permissions(Root() + "/registry", fs::perms(0775));
  ProgramResult result = Backend(args, BackendEnvironment(bad.uri.empty() ? "halcyra:/HALCYRA1:" : bad.uri));
  EXPECT_EQ(result.exitCode, bad.exitCode) << result.err;
  std::string error = LineStarting(result.err, "ERROR: ");
  // Only the start of the line is compared, so a row may leave out how the message goes on. If
  // there is no ERROR line, rfind on "" gives npos and the check fails.
  EXPECT_EQ(error.rfind("ERROR: " + bad.error, 0), 0u) << result.err;
  EXPECT_EQ(FiledJobs().size(), 0u);
}

const std::string kLongTitle(3000, 'T');

// The exit codes are those CUPS acts on: 1 fails this job alone, for a bad file, user or copy
// count, while 4 stops the queue, for a bad URI or root that would fail the next job too. In the
// non-ASCII name the escape \xbc ends at the r, which is no hex digit; a name going on with a to f
// would need the literal split.
INSTANTIATE_TEST_SUITE_P(
    Table, CupsBackendBadInputTest,
    ::testing::Values(
        BadInput{"missing_file",
                 {"nobody", "t", "1", "", "/nonexistent/d00009-001"},
                 "",
                 1,
                 "cannot read the job's file /nonexistent/d00009-001: No such file or directory"},
        BadInput{"empty_file", {"nobody", "t", "1", "", "EMPTY"}, "", 1, "the job is empty"},
        BadInput{"user_with_space", {"jo hn", "t", "1", "", "FILE"}, "", 1, "no local account \"jo hn\""},
        BadInput{
            "user_non_ascii", {"j\xc3\xbcrgen", "t", "1", "", "FILE"}, "", 1, "no local account \"j\xc3\xbcrgen\""},
        BadInput{"uri_without_port",
                 {"nobody", "t", "1", "", "FILE"},
                 "halcyra:/",
                 4,
                 "the device URI halcyra:/ names no port"},
        BadInput{"uri_of_no_port",
                 {"nobody", "t", "1", "", "FILE"},
                 "halcyra:/NOSUCH:",
                 4,
                 "the device URI halcyra:/NOSUCH: names no port of the Halcyra monitor"},
        BadInput{
            "untrusted_root", {"nobody", "t", "1", "", "FILE"}, "", 4, "untrusted machine root: its registry folder"},
        BadInput{"bad_copies", {"nobody", "t", "x", "", "FILE"}, "", 1, "invalid number of copies \"x\""}),
    [](const ::testing::TestParamInfo<BadInput>& param) { return param.param.name; });

TEST_F(CupsBackendTest, WrongArgumentCountsGetTheUsageLine) {
  // Leaves out the counts that mean something: 0 is discovery, 5 a job on standard input and 6 a
  // job with a file.
  for (size_t count : {1u, 2u, 4u, 7u}) {  // argc 2, 3, 5, 8
    std::vector<std::string> args(count, "x");
    ProgramResult result = Backend(args);
    EXPECT_EQ(result.exitCode, 1) << count;
    EXPECT_NE(result.err.find("Usage: "), std::string::npos) << count << result.err;
    EXPECT_EQ(FiledJobs().size(), 0u);
  }
}

TEST_F(CupsBackendTest, ALongTitleRunsTheJobAndSaysHowMuchOfItTheUiProgramGets) {
  const std::string file = WriteJobFile("long.prn", "long title\f");
  ProgramResult result = Backend({"3", "nobody", kLongTitle, "1", "", file});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(LineStarting(result.err, "INFO: the title has 3000 characters; the UI program receives the first 2044"), "")
      << result.err;
  std::vector<fs::path> jobs = FiledJobs();
  ASSERT_EQ(jobs.size(), 1u);
  // The quotes on both sides fix the length: a record with 2043 or 2045 characters of the title
  // would not match.
  EXPECT_NE(ReadFile((jobs[0] / "job.json").string()).find("\"document\": \"" + kLongTitle.substr(0, 2044) + "\""),
            std::string::npos);
}

TEST_F(CupsBackendTest, AMissingUiProgramFailsTheJobWithTheMonitorsLogLineAndTheCode) {
  // Removed after InstallMonitor, so the monitor is fully set up and fails only when it starts the
  // program. The code 2 must then show up twice in the one ERROR line, in the backend's words and
  // in the quoted log entry.
  fs::remove(Root() + "/drive_c/Program Files/Corvantis/Halcyra/zolMonitorUI.exe");
  const std::string file = WriteJobFile("lost.prn", "nobody reads this\f");
  ProgramResult result = Backend({"4", "nobody", "lost", "1", "", file});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  std::string error = LineStarting(result.err, "ERROR: ");
  EXPECT_NE(error.find("error 2 (the system cannot find the file specified)"), std::string::npos) << error;
  EXPECT_NE(error.find("the monitor logged: "), std::string::npos) << error;
  EXPECT_NE(error.find(",InvokeUI : CreateProcessAsUser,FALSE,ErrorCode:2"), std::string::npos) << error;
}

TEST_F(CupsBackendTest, AJobTheUiProgramCancelsEndsAsCancelled) {
  const std::string folder = Root() + "/drive_c/Program Files/Corvantis/Halcyra";
  // Replaces the installed UI program with a scripted one; copy_file reports an error for an
  // existing target unless told to overwrite. The file "behaviour" next to it selects the cancel.
  fs::copy_file(SCRIPTED_UI_PATH, folder + "/zolMonitorUI.exe", fs::copy_options::overwrite_existing);
  WriteFile(folder + "/behaviour", "behaviour=cancel\n");
  const std::string file = WriteJobFile("cancelled.prn", "not wanted\f");
  ProgramResult result = Backend({"6", "nobody", "unwanted", "1", "", file});
  // 5 is the backend code for cancelling the job, so CUPS does not count it as a failure of the
  // job or the queue.
  EXPECT_EQ(result.exitCode, 5) << result.err;
  EXPECT_NE(LineStarting(result.err, "INFO: Halcyra job 1 on port HALCYRA1: was cancelled"), "") << result.err;
}

// A queue whose printer already lives on another port stops: its jobs would otherwise go
// to a port the queue's URI does not name.
TEST_F(CupsBackendTest, APrinterOnAnotherPortStopsTheQueueAndNamesBothPorts) {
  ProgramResult added = InRoot({"add-port", "OTHER:"});
  ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  // "lab" is the PRINTER that BackendEnvironment sets, while its URI still names HALCYRA1:, and
  // that is the conflict under test. The port is added first because the printer refers to it.
  added = InRoot({"add-printer", "lab", "--port", "OTHER:"});
  ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  const std::string file = WriteJobFile("elsewhere.prn", "meant for HALCYRA1:\f");
  ProgramResult result = Backend({"7", "nobody", "elsewhere", "1", "", file});
  EXPECT_EQ(result.exitCode, 4) << result.err;
  std::string error = LineStarting(result.err, "ERROR: ");
  EXPECT_NE(error.find("is on port OTHER:, not on HALCYRA1:"), std::string::npos) << result.err;
  EXPECT_EQ(FiledJobs().size(), 0u);
}

// Installed with other modes, cupsd runs the backend as its own user, which cannot start
// the UI program as the one who printed: every job would fail, so the queue stops.
TEST_F(CupsBackendTest, ARunAsAnotherAccountThanRootStopsTheQueueAndNamesTheInstall) {
  const std::string file = WriteJobFile("unprivileged.prn", "x\f");
  // Readable by everyone, so that nobody's run cannot fail over the file and the refusal comes
  // from the account alone.
  fs::permissions(file, fs::perms(0644));
  // The build tree may lie where nobody cannot enter; the copy finds its libraries beside it.
  ReachableProgram backend(BACKEND_PATH);
  ASSERT_NE(backend.path(), "") << backend.why();
  Environment environment = BackendEnvironment();
  environment["LD_LIBRARY_PATH"] = fs::path(backend.path()).parent_path().string();
  ProgramResult result = RunProgram(backend.path(), {"8", "nobody", "unprivileged", "1", "", file}, environment,
                                    kBoundSeconds, getpwnam("nobody")->pw_uid);
  EXPECT_EQ(result.exitCode, 4) << result.err;
  EXPECT_NE(LineStarting(result.err, "ERROR: ").find("not as root"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("halcyra setup --cups"), std::string::npos) << result.err;
  EXPECT_EQ(FiledJobs().size(), 0u);
}

}  // namespace
}  // namespace hcy::test
