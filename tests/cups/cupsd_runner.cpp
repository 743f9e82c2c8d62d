/*
 * Builds a CUPS daemon's whole world in one temporary folder, runs cupsd on it as a child process
 * and questions it through the CUPS commands and libcups. The constructor works in order: folders
 * and links, configuration files, the optional halcyra setup, then the spawn. A failed mkdtemp,
 * setup or start leaves its reason in failure_, so callers read failure() before using the daemon.
 * folder_ and pid_ hold what must be undone: the destructor ends the process first and then
 * deletes the folder.
 */
#include "tests/cups/cupsd_runner.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace hcy::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kCupsd[] = "/usr/sbin/cupsd";
constexpr char kSystemServerBin[] = "/usr/lib/cups";
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(20);

// The stream is a temporary, so the file is flushed and closed when the statement ends, before
// setup or cupsd reads it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives "": inserting its buffer moves no characters and only sets
  // failbit on `text`, which does not throw by default.
  text << in.rdbuf();
  return text.str();
}

// A TCP port of 127.0.0.1 that nothing listens on now.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address carries port 0, which asks the kernel to pick a free port at bind;
  // getsockname then reads the choice back. Any failure leaves 0 as the result.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

std::string Where(const std::string& tool) {
  for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    if (access((folder + tool).c_str(), X_OK) == 0) return folder + tool;
  }
  return tool;
}

}  // namespace

std::string CupsSkipReason() {
  if (geteuid() != 0) return "needs root to run a cupsd of its own and the backend as root";
  if (access(kCupsd, X_OK) != 0) return std::string("no ") + kCupsd + " (scripts/install-deps installs cups-daemon)";
  if (access(Where("lpadmin").c_str(), X_OK) != 0) return "no lpadmin (scripts/install-deps installs cups-client)";
  if (!getpwnam("nobody")) return "no account \"nobody\"";
  return "";
}

unsigned NobodyUid() {
  // Looked up once: getpwnam's record is shared, and the tests ask from several threads.
  static const unsigned uid = [] {
    const passwd* account = getpwnam("nobody");
    return account ? static_cast<unsigned>(account->pw_uid) : 65534u;
  }();
  return uid;
}

CupsdRunner::CupsdRunner(const std::string& halcyra, const std::string& halcyraRoot, bool tcp) {
  // mkdtemp replaces the X's in place, so the name must be a writable array.
  char name[] = "/tmp/halcyra-cupsd-XXXXXX";
  if (!mkdtemp(name)) {
    failure_ = "cannot make a temporary folder";
    return;
  }
  folder_ = name;
  // mkdtemp makes the folder 0700; other accounts need 0755 to get to the socket and the helpers.
  chmod(folder_.c_str(), 0755);
  socket_ = folder_ + "/cups.sock";
  serverRoot_ = folder_ + "/etc";
  serverBin_ = folder_ + "/serverbin";
  errorLog_ = folder_ + "/log/error_log";
  for (const char* sub : {"etc", "serverbin/daemon", "serverbin/backend", "serverbin/filter", "spool", "spool/tmp",
                          "cache", "state", "log"}) {
    fs::create_directories(folder_ + "/" + sub);
    chmod((folder_ + "/" + sub).c_str(), 0755);
  }
  // The system's helpers and the one backend the sharing tests need, by link.
  std::error_code error;
  // Passing an error_code makes a missing daemon folder an empty loop instead of an exception. The
  // links let setup add its backend to a ServerBin of the runner's own while the system's stays as
  // it is.
  for (const auto& entry : fs::directory_iterator(std::string(kSystemServerBin) + "/daemon", error)) {
    fs::create_symlink(entry.path(), serverBin_ + "/daemon/" + entry.path().filename().string(), error);
  }
  fs::create_symlink(std::string(kSystemServerBin) + "/backend/ipp", serverBin_ + "/backend/ipp", error);

  port_ = tcp ? FreePort() : 0;
  // MaxLogSize 0 turns log rotation off, so one error_log holds the entire run for ErrorLogTail
  // and ErrorLogProblems. PreserveJobHistory keeps ended jobs listed, which JobState needs to find
  // them.
  std::string conf =
      "LogLevel debug\n"
      "MaxLogSize 0\n"
      "Listen " +
      socket_ + "\n" + (tcp ? "Listen 127.0.0.1:" + std::to_string(port_) + "\n" : std::string()) +
      "Browsing No\n"
      "BrowseLocalProtocols none\n"
      "WebInterface No\n"
      "DefaultAuthType None\n"
      "ServerAlias *\n"
      "PreserveJobHistory Yes\n"
      "<Location />\n  Order allow,deny\n  Allow localhost\n  Allow 127.0.0.1\n</Location>\n"
      "<Location /admin>\n  Order allow,deny\n  Allow localhost\n  Allow 127.0.0.1\n</Location>\n";
  Write(serverRoot_ + "/cupsd.conf", conf);
  Write(serverRoot_ + "/cups-files.conf", "ServerRoot " + serverRoot_ + "\nServerBin " + serverBin_ + "\nRequestRoot " +
                                              folder_ + "/spool\nTempDir " + folder_ + "/spool/tmp\nCacheDir " +
                                              folder_ + "/cache\nStateDir " + folder_ + "/state\nErrorLog " +
                                              errorLog_ + "\nAccessLog " + folder_ + "/log/access_log\nPageLog " +
                                              folder_ + "/log/page_log\nFileDevice No\nSystemGroup root\n");
  Write(serverRoot_ + "/client.conf", "");

  if (!halcyraRoot.empty()) {
    ProgramResult setup = RunProgram(
        halcyra,
        {"--root", halcyraRoot, "setup", "--cups", "--cups-serverbin", serverBin_, "--cups-serverroot", serverRoot_},
        {{"HALCYRA_ROOT", std::nullopt}}, 60);
    if (setup.exitCode != 0) {
      failure_ = "halcyra setup --cups failed: " + setup.out + setup.err;
      return;
    }
  }
  if (!Start()) failure_ = "cupsd did not answer in time; its error_log ends:\n" + ErrorLogTail();
}

CupsdRunner::~CupsdRunner() {
  // The daemon must be gone before the folder is, since it keeps writing logs and state there. The
  // error_code overload keeps remove_all from throwing out of a destructor.
  Stop();
  if (!folder_.empty()) {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
}

bool CupsdRunner::Start() {
  std::string conf = serverRoot_ + "/cupsd.conf";
  std::string files = serverRoot_ + "/cups-files.conf";
  std::string out = folder_ + "/log/cupsd.out";
  // -f keeps cupsd in the foreground, so the spawned pid stays the daemon itself and Stop can
  // signal it and wait for it.
  const char* argv[] = {kCupsd, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the open of descriptor 1, so that standard error follows standard output into
  // cupsd.out.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, kCupsd, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  pid_ = pid;
  for (auto deadline = Clock::now() + kStartLimit; Clock::now() < deadline; std::this_thread::sleep_for(kPoll)) {
    // A daemon that exits early is reaped here, and pid_ goes back to -1 so that Stop cannot
    // signal a pid the system has since reused.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // The cheap test for the socket file comes first, so lpstat is not spawned on every poll while
    // cupsd is still starting.
    if (access(socket_.c_str(), F_OK) == 0 && Tool("lpstat", {"-r"}).exitCode == 0) return true;
  }
  // pid_ stays set after a timeout, so the destructor still stops the slow daemon.
  return false;
}

void CupsdRunner::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (auto deadline = Clock::now() + kStopLimit; Clock::now() < deadline; std::this_thread::sleep_for(kPoll)) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
  }
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait may block; it also reaps the child.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string CupsdRunner::ErrorLogTail(size_t lines) const {
  std::string text = ReadAll(errorLog_) + ReadAll(folder_ + "/log/cupsd.out");
  size_t at = text.size();
  for (size_t n = 0; n <= lines && at > 0; ++n) at = text.rfind('\n', at - 1);
  // Empty text leaves `at` at 0, and substr(1) on an empty string would throw out_of_range, hence
  // the separate check.
  return at == std::string::npos || text.empty() ? text : text.substr(at + 1);
}

std::string CupsdRunner::ErrorLogProblems(size_t most) const {
  std::vector<std::string> problems;
  std::istringstream log(ReadAll(errorLog_));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("E ", 0) == 0 || line.rfind("W ", 0) == 0) problems.push_back(line);
  }
  std::string text;
  // Starts `most` entries before the end: 45 problems with most = 40 start at index 5. With 3
  // problems the subtraction would wrap around in size_t, so the start is 0.
  for (size_t i = problems.size() > most ? problems.size() - most : 0; i < problems.size(); ++i) {
    text += problems[i] + "\n";
  }
  return text;
}

ProgramResult CupsdRunner::Tool(const std::string& tool, const std::vector<std::string>& args,
                                std::optional<unsigned> uid, int timeoutSeconds) const {
  // CUPS_SERVER points the command at this daemon's socket, and HOME keeps the caller's own
  // lpoptions out. LC_ALL=C fixes the English wording that SubmittedJob searches for.
  return RunProgram(Where(tool), args,
                    {{"CUPS_SERVER", socket_},
                     {"CUPS_SERVERROOT", serverRoot_},
                     {"LC_ALL", "C"},
                     {"HOME", folder_},
                     {"CUPS_USER", std::nullopt}},
                    timeoutSeconds, uid);
}

ProgramResult CupsdRunner::AddQueueTool(const std::string& queue, const std::string& uri) const {
  // -E must follow -p: there it enables the queue and accepts jobs, while before it lpadmin reads
  // it as a request for encryption. With abort-job a failed job ends as aborted and the queue goes
  // on to the next.
  return Tool("lpadmin",
              {"-p", queue, "-E", "-v", uri, "-o", "printer-error-policy=abort-job", "-o", "printer-is-shared=true"});
}

int CupsdRunner::SubmittedJob(const std::string& queue, const ProgramResult& lp) {
  const std::string prefix = "request id is " + queue + "-";
  size_t at = lp.out.find(prefix);
  if (lp.exitCode != 0 || at == std::string::npos) return 0;
  // atoi stops at the first non-digit: "request id is lab-42 (1 file(s))" for queue "lab" gives
  // 42. The prefix holds the whole queue name, so hyphens in it do no harm.
  return atoi(lp.out.c_str() + at + prefix.size());
}

int CupsdRunner::JobState(int job) const {
  http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
  if (!http) return 0;
  cups_job_t* jobs = nullptr;
  // Asks for every user's jobs, ended ones too; with active jobs alone WaitForJobEnd would miss
  // the final state. A count of -1 on failure skips the loop and the answer is 0.
  int count = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
  int state = 0;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].id == job) state = jobs[i].state;
  }
  cupsFreeJobs(count, jobs);
  httpClose(http);
  return state;
}

int CupsdRunner::WaitForJobEnd(int job, int timeoutSeconds) const {
  int state = 0;
  for (auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds); Clock::now() < deadline;
       std::this_thread::sleep_for(kPoll * 5)) {
    state = JobState(job);
    // Canceled, aborted and completed are 7, 8 and 9, the highest states, so one comparison covers
    // them.
    if (state >= kJobCanceled) return state;
  }
  return state;
}

PrinterState CupsdRunner::Printer(const std::string& queue) const {
  PrinterState result;
  http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
  if (!http) return result;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  std::string uri = "ipp://localhost/printers/" + queue;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  // cupsDoRequest frees the request itself; the response is the caller's to delete, after the
  // message has been copied out of it.
  if (ipp_t* response = cupsDoRequest(http, request, "/")) {
    if (ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)) {
      result.state = ippGetInteger(state, 0);
    }
    if (ipp_attribute_t* message = ippFindAttribute(response, "printer-state-message", IPP_TAG_TEXT)) {
      if (const char* text = ippGetString(message, 0, nullptr)) result.message = text;
    }
    ippDelete(response);
  }
  httpClose(http);
  return result;
}

}  // namespace hcy::test
