/*
 * Installs and removes the CUPS side of the product: the backend program in CUPS's backend folder
 * and a configuration file naming the machine root. Both ways go through ResolveFolders, so the
 * same options lead to the same two paths. InstallCupsBackend writes through PlaceRootFile, which
 * replaces a file in one step. RunUninstall deletes the two files and then warns of queues that
 * still point at the backend. Failures are thrown as CommandError and wrong arguments as
 * UsageError.
 */
#include "cli/cups_install.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/account_access.h"
#include "cli/data_folder.h"
#include "cli/root_trust.h"
#include "cli/shipped_files.h"
#include "platform/platform_test.h"

namespace hcy::cli {
namespace {

namespace fs = std::filesystem;

constexpr char kBackendFile[] = "halcyra-cups-backend";
constexpr char kBackendName[] = "halcyra";
constexpr char kConfigFile[] = "halcyra.conf";
constexpr char kDefaultServerBin[] = "/usr/lib/cups";
constexpr char kDefaultServerRoot[] = "/etc/cups";
constexpr char kTrustAdvice[] = "use a root only root may change, e.g. 'halcyra --root /var/lib/halcyra setup --cups'";
constexpr char kReachAdvice[] =
    "use a root every account can enter, e.g. 'halcyra --root /var/lib/halcyra setup --cups'";

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// What `command` (a fixed shell command line) printed on standard output, when it ran and
// exited with status 0.
std::optional<std::string> OutputOf(const char* command) {
  FILE* pipe = popen(command, "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  int status = pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

// `option` goes into a shell command line as it is, so it must stay a fixed string of this program
// and not come from the user. The output counts only when it is an absolute path after trimming:
// "/usr/lib/cups\n" gives "/usr/lib/cups", while an error or empty output gives `fallback`.
std::string CupsConfigFolder(const char* option, const char* fallback) {
  std::string command = std::string("cups-config ") + option + " 2>/dev/null";
  std::optional<std::string> output = OutputOf(command.c_str());
  if (output) {
    while (!output->empty() && (output->back() == '\n' || output->back() == ' ')) output->pop_back();
    if (!output->empty() && (*output)[0] == '/') return *output;
  }
  return fallback;
}

struct CupsFolders {
  fs::path backend;  // <ServerBin>/backend/halcyra
  fs::path config;   // <ServerRoot>/halcyra.conf
};

// The existing folder `path` (CUPS's own, never made here: a mistyped folder is named
// rather than created), or CommandError.
void RequireFolder(const fs::path& path, const char* what, const char* option) {
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    throw CommandError(std::string("CUPS's ") + what + " " + path.string() + " is not a folder (is CUPS installed? " +
                       option + " DIR names another)");
  }
}

// A folder given as an option wins over cups-config, which wins over the built-in default.
// Relative folders are resolved against the current directory, so messages name the full path.
CupsFolders ResolveFolders(const CupsFolderOptions& options) {
  fs::path serverBin = options.serverBin ? *options.serverBin : CupsConfigFolder("--serverbin", kDefaultServerBin);
  fs::path serverRoot = options.serverRoot ? *options.serverRoot : CupsConfigFolder("--serverroot", kDefaultServerRoot);
  serverBin = fs::absolute(serverBin).lexically_normal();
  serverRoot = fs::absolute(serverRoot).lexically_normal();
  return {serverBin / "backend" / kBackendName, serverRoot / kConfigFile};
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw CommandError("cannot read " + path.string());
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) throw CommandError("cannot read " + path.string());
  return content;
}

// InstallCupsBackend uses these values as indexes into its table of words, so the order here and
// there must stay the same.
enum class Placed { kUpToDate, kInstalled, kReplaced };

// Places `content` at `target`, owned by root with `mode`. The file is written under a
// temporary name in the same folder and renamed over the old one, so CUPS starting the
// backend meanwhile runs the old or the new program, never half of one. A target that
// already holds `content` as a regular file of root with `mode` is left alone.
Placed PlaceRootFile(const fs::path& target, const std::string& content, mode_t mode, const char* what) {
  struct stat info;
  // lstat looks at the name itself: a symbolic link at the target is not a regular file, so it is
  // replaced by the rename instead of being written through.
  bool exists = lstat(target.c_str(), &info) == 0;
  // The cheap checks come first; the content is read only when type, owner, mode and size already
  // agree. A file with the right content but a wrong mode is therefore placed anew and reported as
  // replaced.
  if (exists && S_ISREG(info.st_mode) && info.st_uid == 0 && info.st_gid == 0 && (info.st_mode & 07777) == mode &&
      static_cast<size_t>(info.st_size) == content.size()) {
    std::ifstream stream(target, std::ios::binary);
    std::string current((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream && current == content) return Placed::kUpToDate;
  }
  fs::path temporary = target;
  temporary += ".tmp." + std::to_string(getpid());
  // Clears what an earlier run with the same process id may have left, since O_EXCL below refuses
  // an existing name.
  unlink(temporary.c_str());
  // The file starts with mode 0600 and gets its final mode only when its content is complete.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool done = fd >= 0;
  // write may take only a part: if 60,000 of 100,000 bytes are accepted, the next turn starts at
  // byte 60,000. An interrupted call is repeated and does not count as a failure.
  for (size_t written = 0; done && written < content.size();) {
    ssize_t got = write(fd, content.data() + written, content.size() - written);
    if (got < 0 && errno == EINTR) continue;
    done = got > 0;
    if (done) written += static_cast<size_t>(got);
  }
  // The owner is set before the mode, because changing the owner can clear mode bits. fsync comes
  // before the rename, so that the final name does not point to content still unwritten after a
  // crash.
  done = done && fchown(fd, 0, 0) == 0 && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // Saved at once, because close and unlink below may change errno before the message is made.
  int reason = errno;
  // A failing close can be the first sign of lost data, so it fails the installation too, unless
  // an earlier error is already the reason.
  if (fd >= 0 && close(fd) != 0 && done) {
    done = false;
    reason = errno;
  }
  if (done && rename(temporary.c_str(), target.c_str()) != 0) {
    done = false;
    reason = errno;
  }
  if (!done) {
    unlink(temporary.c_str());
    throw CommandError(std::string("cannot install the ") + what + " at " + target.string() + ": " + ErrnoText(reason));
  }
  return exists ? Placed::kReplaced : Placed::kInstalled;
}

// The current machine root, absolute and without "." or ".." parts, as the backend's
// configuration names it.
std::string AbsoluteMachineRoot() { return fs::absolute(PlatformMachineRoot()).lexically_normal().string(); }

}  // namespace

bool TakeCupsFolderOption(const std::vector<std::string>& args, size_t* index, const std::string& command,
                          CupsFolderOptions* options) {
  return TakeValue(args, index, "--cups-serverbin", command, &options->serverBin) ||
         TakeValue(args, index, "--cups-serverroot", command, &options->serverRoot);
}

void RequireRootForCups(const std::string& command) {
  if (geteuid() == 0) return;
  throw CommandError(command +
                     " --cups needs root: CUPS's folders belong to root, and CUPS runs the backend as root only "
                     "when root owns it (run it as root, e.g. with sudo)");
}

// Meant to run before the installation: it throws for a root that the backend would refuse at its
// first job or that ordinary accounts could not enter.
void CheckMachineRootServesCups() {
  const std::string root = AbsoluteMachineRoot();
  // The configuration holds the root on a single "Root" line, so a line break would cut the path
  // in two.
  if (root.find('\n') != std::string::npos) {
    throw CommandError("the machine root " + root + " has a line break in its name, which halcyra.conf cannot hold; " +
                       kTrustAdvice);
  }
  // Owner 0 is asked for explicitly, as the backend will run as root.
  if (std::optional<std::string> untrusted = UntrustedRootFolder(0)) {
    throw CommandError(*untrusted + "; the CUPS backend runs as root and refuses such a machine root: " + kTrustAdvice);
  }
  // Every account that prints runs the UI program on this root: one that cannot enter its
  // named objects or the product data folder could never be served.
  HANDLE token = nullptr;
  // The token only shows whether the account exists and is closed unused. Without "nobody" the
  // reach of ordinary accounts stays unchecked, which is told but is no error.
  if (!PlatformTokenForUser("nobody", &token)) {
    printf("No account \"nobody\": cannot check that ordinary accounts reach the machine root\n");
    return;
  }
  CloseHandle(token);
  Account nobody("nobody");
  if (std::optional<std::string> obstacle = MachineRootObstacleFor(nobody)) {
    throw CommandError("an ordinary account (\"nobody\") cannot enter " + *obstacle +
                       "; the UI program runs as the account that printed: " + kReachAdvice);
  }
}

void InstallCupsBackend(const CupsFolderOptions& options) {
  CupsFolders folders = ResolveFolders(options);
  // Both folders are checked before either file is placed, so a mistyped --cups-serverroot does
  // not leave a backend without its configuration.
  RequireFolder(folders.backend.parent_path(), "backend folder", "--cups-serverbin");
  RequireFolder(folders.config.parent_path(), "server root", "--cups-serverroot");
  const fs::path program = FindShippedFile("CUPS backend", kBackendFile);
  const char* done[] = {"up to date", "installed", "replaced"};
  // The shipped program is read completely before the target is touched. Mode 0700 is needed
  // because CUPS runs a backend as root only when group and others have no rights on it.
  Placed placed = PlaceRootFile(folders.backend, ReadWhole(program), 0700, "CUPS backend");
  printf("CUPS backend %s: %s (owner root, mode 0700)\n", done[static_cast<int>(placed)], folders.backend.c_str());

  const std::string root = AbsoluteMachineRoot();
  const std::string config =
      "# Written by 'halcyra setup --cups': the machine root the halcyra backend serves.\nRoot " + root + "\n";
  // Placed after the backend and readable by everyone, as it holds only a path. Running the setup
  // again with another machine root replaces this file and can leave the program as it is.
  placed = PlaceRootFile(folders.config, config, 0644, "backend configuration");
  printf("CUPS backend configuration %s: %s (Root %s)\n", done[static_cast<int>(placed)], folders.config.c_str(),
         root.c_str());
  printf("Add a queue with: lpadmin -p Halcyra -E -v halcyra:/HALCYRA1: -o printer-error-policy=abort-job\n");
}

namespace {

void PrintUninstallUsage() {
  printf(
      "Usage: halcyra uninstall --cups [--cups-serverbin DIR] [--cups-serverroot DIR]\n"
      "\n"
      "Removes what 'halcyra setup --cups' installed in CUPS: the backend\n"
      "<ServerBin>/backend/halcyra and its configuration <ServerRoot>/halcyra.conf.\n"
      "Names the CUPS queues that still print to a halcyra: device (they fail until removed\n"
      "with 'lpadmin -x QUEUE'). The machine root is left as it is. Needs root.\n"
      "\n"
      "Options:\n"
      "  --cups                  remove the CUPS backend (the only thing to uninstall on Linux)\n"
      "  --cups-serverbin DIR    CUPS's ServerBin (default: cups-config --serverbin, else %s)\n"
      "  --cups-serverroot DIR   CUPS's ServerRoot (default: cups-config --serverroot, else %s)\n"
      "  -h, --help              show this help\n",
      kDefaultServerBin, kDefaultServerRoot);
}

// Removes `path` when it is there; true when it was.
bool RemoveIfPresent(const fs::path& path, const char* what) {
  struct stat info;
  // lstat and unlink both act on the name itself, so a symbolic link is removed even when dangling
  // and its target is left alone. A missing parent folder also gives ENOENT and counts as not
  // installed.
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    throw CommandError(std::string("cannot check the ") + what + " " + path.string() + ": " + ErrnoText(errno));
  }
  if (unlink(path.c_str()) != 0) {
    throw CommandError(std::string("cannot remove the ") + what + " " + path.string() + ": " + ErrnoText(errno));
  }
  printf("Removed the %s: %s\n", what, path.c_str());
  return true;
}

// The queues CUPS lists (`lpstat -v`) with a device URI of the halcyra backend, as
// (queue, URI) pairs; none when lpstat does not run or no server answers.
std::vector<std::pair<std::string, std::string>> QueuesOnHalcyraDevices() {
  std::vector<std::pair<std::string, std::string>> queues;
  // LC_ALL=C keeps lpstat's words in English, which the prefix below depends on.
  std::optional<std::string> output = OutputOf("LC_ALL=C lpstat -v 2>/dev/null");
  if (!output) return queues;
  std::istringstream lines(*output);
  const std::string prefix = "device for ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    // In "device for Office: halcyra:/HALCYRA1:" the first ": " is at 17, so the queue is the 6
    // characters from 11, "Office", and the URI starts at 19. The colons inside the URI are not
    // followed by a space and cannot be taken for the border.
    size_t colon = line.find(": ", prefix.size());
    if (colon == std::string::npos) continue;
    std::string uri = line.substr(colon + 2);
    if (uri.rfind("halcyra:", 0) == 0) queues.emplace_back(line.substr(prefix.size(), colon - prefix.size()), uri);
  }
  return queues;
}

}  // namespace

int RunUninstall(Context& context, const std::vector<std::string>& args) {
  // The options are read to the end before anything happens, so an unknown argument or a missing
  // --cups removes nothing. Help returns at once, without needing root.
  bool cups = false;
  CupsFolderOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintUninstallUsage();
      return 0;
    }
    if (args[i] == "--cups") {
      cups = true;
      continue;
    }
    if (TakeValue(args, &i, "--root", "uninstall", &context.root)) continue;
    if (TakeCupsFolderOption(args, &i, "uninstall", &options)) continue;
    throw UsageError("unexpected argument '" + args[i] + "'", "uninstall");
  }
  if (!cups) throw UsageError("--cups is the only thing to uninstall on Linux", "uninstall");
  RequireRootForCups("uninstall");
  // The folders are not required to exist, unlike in the installation: without them there is
  // nothing to remove.
  CupsFolders folders = ResolveFolders(options);
  // Each file is removed on its own, so a half-done installation can be cleared and a second run
  // is no error.
  bool removedBackend = RemoveIfPresent(folders.backend, "CUPS backend");
  bool removedConfig = RemoveIfPresent(folders.config, "CUPS backend configuration");
  if (!removedBackend && !removedConfig) {
    printf("Nothing was installed: no %s and no %s\n", folders.backend.c_str(), folders.config.c_str());
  }
  // The queues are listed after the removal and only warned about on standard error; the command
  // still returns 0.
  for (const auto& [queue, uri] : QueuesOnHalcyraDevices()) {
    fprintf(stderr,
            "halcyra: warning: the CUPS queue %s still prints to %s, which fails without the backend; "
            "remove it with 'lpadmin -x %s'\n",
            queue.c_str(), uri.c_str(), queue.c_str());
  }
  return 0;
}

}  // namespace hcy::cli
