/*
 * Tests the root, registry and system folders in that order and stops at the first fault, so the
 * caller gets one message or nullopt. Each folder must exist, be a directory, have the given owner
 * and lack group and other write permission.
 */
#include "cli/root_trust.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/data_folder.h"
#include "platform/platform_cxx.h"
#include "platform/platform_test.h"

namespace hcy::cli {

std::optional<std::string> UntrustedRootFolder(uid_t owner) {
  // Made absolute and normalized so that messages show a plain path: /srv/./a/../r becomes /srv/r.
  const std::string root = std::filesystem::absolute(PlatformMachineRoot()).lexically_normal().string();
  const std::pair<const char*, std::string> trusted[] = {
      {"the machine root", root},
      {"its registry folder", root + "/registry"},
      {"its system folder", HostPathOf(HCY_TEXT("C:\\Windows\\System32"))},
  };
  for (const auto& [what, path] : trusted) {
    const std::string folder = std::string(what) + " " + path;
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0) {
      return folder + " cannot be read (" + std::generic_category().message(errno) + ")";
    }
    if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
    if (info.st_uid != owner) {
      return folder + " is owned by uid " + std::to_string(info.st_uid) + ", not by " +
             (owner == 0 ? std::string("root") : "uid " + std::to_string(owner));
    }
    // Mode 0775 has the group write bit 0020 and fails, while 0755 has neither bit and passes.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
      char mode[8];
      snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      return folder + " is writable by group or others (mode " + mode + ")";
    }
  }
  return std::nullopt;
}

}  // namespace hcy::cli
