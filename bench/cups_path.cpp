// The CUPS path against `halcyra print`, in one run on one machine root: a private cupsd
// (the tests' CupsdRunner) with the backend `halcyra setup --cups` installs, a raw queue on
// HALCYRA1:, and the reference UI program, which files each job as data.prn and job.json.
// Each side is timed from the start of its command (`lp` of the file as the account
// "nobody", or `halcyra print --user nobody` of the same file on the printer "Halcyra" of
// the same port) to the UI program's job.json appearing, which both paths show the same way;
// the first byte the UI program reads is not visible from outside it. Both sides alternate
// within each repeat, and each job ends (CUPS's completed, print's exit 0) before the next.
// Needs root: cupsd, and the backend it runs as root.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/clock.h"
#include "bench/figures.h"
#include "tests/cups/cupsd_runner.h"

extern char** environ;

namespace hcy::bench {
namespace {

namespace fs = std::filesystem;
using test::CupsdRunner;

constexpr char kQueue[] = "Q";
constexpr char kPort[] = "HALCYRA1:";
constexpr char kPrinter[] = "Halcyra";  // the printer `halcyra setup` makes on HALCYRA1:
constexpr unsigned long long kSmallJobBytes = 4096;
constexpr auto kPoll = std::chrono::microseconds(500);
constexpr int kLargeJobSeconds = 600;
constexpr int kSmallJobSeconds = 60;

struct Sides {
  std::vector<double> cupsMs;
  std::vector<double> lpMs;  // lp's return: the job handed over to cupsd
  std::vector<double> printMs;
};

// The figure's own state: its temporary folder (every account may enter it, since the UI
// program runs as "nobody"), the machine root inside it and the private cupsd serving it.
struct CupsBench {
  std::string folder;
  std::string root;
  std::string halcyra;
  std::string jobsFolder;  // where the UI program files each job
};

fs::path ProgramFolder() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).parent_path();
}

// `bytes` of a repeating, non-zero pattern, readable by every account.
bool MakeJobFile(const std::string& path, unsigned long long bytes, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  bool ok = true;
  for (unsigned long long left = bytes; ok && left > 0;) {
    size_t length = static_cast<size_t>(std::min<unsigned long long>(left, block.size()));
    ok = write(fd, block.data(), length) == static_cast<ssize_t>(length);
    left -= length;
  }
  ok = close(fd) == 0 && ok;
  fchmodat(AT_FDCWD, path.c_str(), 0644, 0);
  if (!ok) *error = "cannot write " + path + ": " + strerror(errno);
  return ok;
}

// True when a job folder under `jobs` holds its job.json (written by a rename, so whole).
bool AnyJobFiled(const std::string& jobs) {
  DIR* folder = opendir(jobs.c_str());
  if (folder == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    struct stat info;
    if (stat((jobs + "/" + entry->d_name + "/job.json").c_str(), &info) == 0) {
      found = true;
      break;
    }
  }
  closedir(folder);
  return found;
}

// Polls until a job is filed; its instant, or 0 when none was in `seconds`.
long long WaitForFiling(const std::string& jobs, int seconds) {
  long long deadline = MonotonicNs() + seconds * 1'000'000'000LL;
  while (MonotonicNs() < deadline) {
    if (AnyJobFiled(jobs)) return MonotonicNs();
    std::this_thread::sleep_for(kPoll);
  }
  return 0;
}

// Removes the filed jobs, so the next job's filing is the only one seen.
void ClearFiledJobs(const std::string& jobs) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(jobs, error)) fs::remove_all(entry.path(), error);
}

// lp of `file` as nobody; the time to its filing. Waits for the job to complete.
bool TimeCupsJob(const CupsdRunner& cupsd, const CupsBench& bench, const std::string& file, int seconds, double* ms,
                 double* lpMs, std::string* error) {
  ClearFiledJobs(bench.jobsFolder);
  long long start = MonotonicNs();
  test::ProgramResult lp = cupsd.Tool("lp", {"-d", kQueue, "-t", "bench", file}, test::NobodyUid(), seconds);
  *lpMs = NsToMs(MonotonicNs() - start);
  int job = CupsdRunner::SubmittedJob(kQueue, lp);
  if (job == 0) {
    *error = "lp failed: " + lp.out + lp.err;
    return false;
  }
  long long filed = WaitForFiling(bench.jobsFolder, seconds);
  int state = cupsd.WaitForJobEnd(job, seconds);
  if (filed == 0 || state != test::kJobCompleted) {
    *error = Format("CUPS job %d %s (state %d); the cupsd's error_log ends:\n%s", job,
                    filed == 0 ? "was not filed" : "did not complete", state, cupsd.ErrorLogTail(30).c_str());
    return false;
  }
  *ms = NsToMs(filed - start);
  return true;
}

// The environment without this benchmark's HALCYRA_ variables, as cupsd gives its backends.
std::vector<char*> PlainEnvironment() {
  std::vector<char*> environment;
  for (char** at = environ; *at != nullptr; ++at) {
    if (strncmp(*at, "HALCYRA_", 8) != 0) environment.push_back(*at);
  }
  environment.push_back(nullptr);
  return environment;
}

// halcyra print of `file` as nobody on the printer of the queue's port; the time to its
// filing. Waits for the command to end, which it does once it has checked the filed bytes.
bool TimePrintJob(const CupsBench& bench, const std::string& file, int seconds, double* ms, std::string* error) {
  ClearFiledJobs(bench.jobsFolder);
  std::string log = bench.folder + "/print.log";
  std::vector<std::string> args = {bench.halcyra,
                                   "--root",
                                   bench.root,
                                   "print",
                                   file,
                                   "--printer",
                                   kPrinter,
                                   "--document",
                                   "bench",
                                   "--user",
                                   "nobody",
                                   "--timeout",
                                   std::to_string(seconds)};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> environment = PlainEnvironment();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  long long start = MonotonicNs();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, bench.halcyra.c_str(), &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = "cannot run " + bench.halcyra + ": " + strerror(spawned);
    return false;
  }
  long long filed = WaitForFiling(bench.jobsFolder, seconds);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (filed == 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = Format("halcyra print %s (status %d):\n", filed == 0 ? "filed nothing" : "failed", status);
    FILE* in = fopen(log.c_str(), "r");
    if (in != nullptr) {
      char line[512];
      while (fgets(line, sizeof line, in) != nullptr) *error += line;
      fclose(in);
    }
    return false;
  }
  *ms = NsToMs(filed - start);
  return true;
}

// `repeats` rounds of one CUPS job and one halcyra print job of `file`.
bool TimeBothSides(const CupsdRunner& cupsd, const CupsBench& bench, const std::string& file, unsigned repeats,
                   int seconds, Sides* sides, std::string* error) {
  for (unsigned round = 0; round < repeats; ++round) {
    double cupsMs = 0;
    double lpMs = 0;
    double printMs = 0;
    if (!TimeCupsJob(cupsd, bench, file, seconds, &cupsMs, &lpMs, error)) return false;
    if (!TimePrintJob(bench, file, seconds, &printMs, error)) return false;
    sides->cupsMs.push_back(cupsMs);
    sides->lpMs.push_back(lpMs);
    sides->printMs.push_back(printMs);
  }
  return true;
}

std::string SizeName(unsigned long long bytes) {
  return bytes >= (1ull << 30) ? Format("%lluGiB", bytes >> 30) : Format("%lluMiB", bytes >> 20);
}

bool Measure(const BenchOptions& options, CupsBench* bench, Report* report, std::string* error) {
  bench->halcyra = (ProgramFolder() / "halcyra").string();
  bench->root = bench->folder + "/machine";
  bench->jobsFolder = bench->root + "/drive_c/ProgramData/Corvantis/Halcyra/Jobs";
  CupsdRunner cupsd(bench->halcyra, bench->root, false);
  if (!cupsd.failure().empty()) {
    *error = cupsd.failure();
    return false;
  }
  test::ProgramResult added = cupsd.AddQueueTool(kQueue, std::string("halcyra:/") + kPort);
  if (added.exitCode != 0) {
    *error = "lpadmin failed: " + added.out + added.err;
    return false;
  }
  const unsigned long long largeBytes = options.quick ? 64ull << 20 : 1ull << 30;
  const unsigned largeRepeats = options.quick ? 1 : 3;
  const std::string large = bench->folder + "/large.prn";
  const std::string small = bench->folder + "/small.prn";
  if (!MakeJobFile(large, largeBytes, error) || !MakeJobFile(small, kSmallJobBytes, error)) return false;

  // One job each first: the backend adds the queue's printer on its first job, and both
  // commands' programs are in the page cache afterwards.
  Sides warmUp;
  if (!TimeBothSides(cupsd, *bench, small, 1, kSmallJobSeconds, &warmUp, error)) return false;
  Sides latency;
  if (!TimeBothSides(cupsd, *bench, small, options.latencyJobs, kSmallJobSeconds, &latency, error)) return false;
  Sides bulk;
  if (!TimeBothSides(cupsd, *bench, large, largeRepeats, kLargeJobSeconds, &bulk, error)) return false;
  ClearFiledJobs(bench->jobsFolder);

  const std::string size = SizeName(largeBytes);
  double cupsLarge = Median(bulk.cupsMs);
  double printLarge = Median(bulk.printMs);
  ReportRow largeRow;
  largeRow.figure = "cups-" + size;
  largeRow.measured = Format("%.2f s lp to filed", cupsLarge / 1000);
  largeRow.reference = Format("%.2f s halcyra print", printLarge / 1000);
  largeRow.ratio = cupsLarge / printLarge;
  report->AddRow(largeRow);
  double cupsStart = Median(latency.cupsMs);
  double printStart = Median(latency.printMs);
  ReportRow startRow;
  startRow.figure = "cups-start-latency";
  startRow.measured = Format("%.1f ms lp to filed", cupsStart);
  startRow.reference = Format("%.1f ms halcyra print", printStart);
  startRow.ratio = cupsStart / printStart;
  report->AddRow(startRow);

  report->AddValue("cups-" + size + "-ms", cupsLarge, 1);
  report->AddValue("cups-" + size + "-print-ms", printLarge, 1);
  report->AddValue("cups-" + size + "-ratio", largeRow.ratio, 3);
  report->AddValue("cups-start-latency-ms", cupsStart, 1);
  report->AddValue("cups-start-latency-print-ms", printStart, 1);
  report->AddValue("cups-start-latency-ratio", startRow.ratio, 3);
  report->AddNote(Format(
      "cups: a private cupsd, a raw queue on halcyra:/%s, the reference UI program; each side timed from the start "
      "of its command (lp, or halcyra print on the printer %s of the same port, both as \"nobody\") to the UI "
      "program's job.json.",
      kPort, kPrinter));
  report->AddNote(Format("  cups-%s: median of %u job(s) of %llu bytes per side (%.1f and %.1f MiB/s).", size.c_str(),
                         largeRepeats, largeBytes, static_cast<double>(largeBytes) / (1 << 20) / (cupsLarge / 1000),
                         static_cast<double>(largeBytes) / (1 << 20) / (printLarge / 1000)));
  std::vector<double> afterLp;
  for (size_t i = 0; i < bulk.cupsMs.size(); ++i) afterLp.push_back(bulk.cupsMs[i] - bulk.lpMs[i]);
  report->AddNote(Format("    lp returned (the job handed over to cupsd) after %.2f s; filed %.2f s after that.",
                         Median(bulk.lpMs) / 1000, Median(afterLp) / 1000));
  report->AddNote(Format("  cups-start-latency: median of %u jobs of %llu bytes per side; lp returned after %.1f ms.",
                         options.latencyJobs, kSmallJobBytes, Median(latency.lpMs)));
  return true;
}

}  // namespace

bool RunCupsPath(const BenchMachine&, const BenchOptions& options, Report* report, std::string* error) {
  std::string reason = test::CupsSkipReason();
  if (!reason.empty()) {
    report->AddNote("cups: skipped: " + reason + ".");
    return true;
  }
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halcyra-bench-cups-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = "cannot create a temporary folder";
    return false;
  }
  CupsBench bench;
  bench.folder = pattern;
  chmod(bench.folder.c_str(), 0755);
  bool measured = Measure(options, &bench, report, error);
  std::error_code ignored;
  fs::remove_all(bench.folder, ignored);
  return measured;
}

}  // namespace hcy::bench
