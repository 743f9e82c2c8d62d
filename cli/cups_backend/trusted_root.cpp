#include "cli/cups_backend/trusted_root.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cups_backend/backend_error.h"
#include "cli/data_folder.h"
#include "cli/options.h"

namespace hcy::cups {
namespace {

std::string Octal(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

void RequireTrustedFolder(const std::string& what, const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) {
    throw BackendError(
        kExitStop, what + " " + path + " cannot be read (" + strerror(errno) + "); run 'halcyra --root <root> setup'");
  }
  const std::string advice =
      "; the backend runs as root and loads the monitor from the machine root, so it uses only a root that root "
      "alone can change (chown root and chmod go-w it)";
  if (!S_ISDIR(status.st_mode)) throw BackendError(kExitStop, what + " " + path + " is not a folder");
  if (status.st_uid != geteuid()) {
    throw BackendError(kExitStop, "untrusted machine root: " + what + " " + path + " is owned by uid " +
                                      std::to_string(status.st_uid) + ", not by root" + advice);
  }
  if (status.st_mode & (S_IWGRP | S_IWOTH)) {
    throw BackendError(kExitStop, "untrusted machine root: " + what + " " + path + " (mode " + Octal(status.st_mode) +
                                      ") is writable by " +
                                      ((status.st_mode & S_IWOTH) ? "every account" : "its group") + advice);
  }
}

}  // namespace

std::string NotRootText() {
  return "the halcyra backend runs as uid " + std::to_string(geteuid()) +
         ", not as root; CUPS runs a backend as root only when its file has mode 0700 and belongs to root: "
         "install it with 'halcyra setup --cups'";
}

void RequireRunningAsRoot() {
  if (geteuid() != 0) throw BackendError(kExitStop, NotRootText());
}

void UseTrustedRoot(const std::string& root) {
  if (root.empty() || root[0] != '/') {
    throw BackendError(kExitStop, "the machine root \"" + root + "\" is not an absolute path");
  }
  struct stat status = {};
  if (stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw BackendError(kExitStop,
                       "the machine root " + root + " does not exist; run 'halcyra --root " + root + " setup'");
  }
  RequireTrustedFolder("the machine root", root);
  RequireTrustedFolder("its registry folder", root + "/registry");
  try {
    cli::UseMachineRoot(root);
    RequireTrustedFolder("its system folder", cli::HostPathOf(u"C:\\Windows\\System32"));
  } catch (const cli::CommandError& error) {
    throw BackendError(kExitStop, error.what());
  }
}

}  // namespace hcy::cups
