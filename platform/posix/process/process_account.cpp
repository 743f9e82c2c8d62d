// The account of another process, read from /proc/<pid>/status: the effective ids are the
// ones its accesses are checked with, as a Windows process's token user is.
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <sstream>
#include <string>

#include "platform/posix/process/process.h"

namespace hcy {
namespace {

// The second number of a "Uid:" or "Gid:" line (real, effective, saved, file system).
bool EffectiveId(const std::string& values, uint32_t* id) {
  std::istringstream in(values);
  unsigned long real = 0;
  unsigned long effective = 0;
  if (!(in >> real >> effective)) return false;
  *id = uint32_t(effective);
  return true;
}

std::vector<uint32_t> GroupList(const std::string& values) {
  std::istringstream in(values);
  std::vector<uint32_t> groups;
  unsigned long group = 0;
  while (in >> group) groups.push_back(uint32_t(group));
  return groups;
}

}  // namespace

DWORD ProcessAccount(ProcessRecord& record, uint32_t* uid, uint32_t* gid, std::vector<uint32_t>* groups) {
  if (ProcessHasEnded(record)) return ERROR_ACCESS_DENIED;
  std::string path = "/proc/" + std::to_string(record.pid) + "/status";
  FILE* status = fopen(path.c_str(), "re");
  if (!status) return ERROR_ACCESS_DENIED;
  bool haveUid = false;
  bool haveGid = false;
  groups->clear();
  char line[4096];
  while (fgets(line, sizeof line, status)) {
    std::string text(line);
    if (text.compare(0, 4, "Uid:") == 0) haveUid = EffectiveId(text.substr(4), uid);
    if (text.compare(0, 4, "Gid:") == 0) haveGid = EffectiveId(text.substr(4), gid);
    if (text.compare(0, 7, "Groups:") == 0) *groups = GroupList(text.substr(7));
  }
  fclose(status);
  if (!haveUid || !haveGid) return ERROR_ACCESS_DENIED;
  // Read while the process lived: the pid was still its own, not a later process's.
  if (ProcessHasEnded(record)) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

}  // namespace hcy
