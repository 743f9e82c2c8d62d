#include "platform/posix/core/machine_root.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/platform_test.h"
#include "platform/posix/core/handle_table.h"

namespace hcy {
namespace {

struct RootState {
  std::mutex lock;
  std::string path;  // empty until first use
  bool resolved = false;
  std::vector<void (*)()> listeners;
};

RootState& State() {
  static RootState* state = new RootState();
  return *state;
}

bool MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    start = slash + 1;
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Lays out drive_c/, dosdevices/ (with c: leading to drive_c), registry/ and objects/.
bool CreateSkeleton(const std::string& root) {
  if (!MakeDirs(root, 0755)) return false;
  const char* folders[] = {"drive_c/ProgramData", "drive_c/Windows/System32", "drive_c/Program Files",
                           "dosdevices", "registry"};
  for (const char* folder : folders) {
    if (!MakeDirs(root + "/" + folder, 0755)) return false;
  }
  // Users' programs create named objects here; the sticky bit keeps one user from removing
  // another's objects.
  for (const char* folder : {"objects", "objects/Global", "objects/pipe"}) {
    std::string path = root + "/" + folder;
    if (!MakeDirs(path, 01777)) return false;
    chmod(path.c_str(), 01777);
  }
  std::string drive = root + "/dosdevices/c:";
  struct stat info;
  if (lstat(drive.c_str(), &info) != 0) {
    if (symlink("../drive_c", drive.c_str()) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string MachineRoot() {
  RootState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.resolved) {
    const char* env = getenv("HALCYRA_ROOT");
    if (env && *env) {
      std::string path = StripTrailingSlashes(Absolute(env));
      if (CreateSkeleton(path)) state.path = path;
    }
    state.resolved = true;
  }
  return state.path;
}

void OnMachineRootChange(void (*listener)()) {
  RootState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.listeners.push_back(listener);
}

}  // namespace hcy

extern "C" const char* PlatformMachineRoot(void) {
  static thread_local std::string copy;
  copy = hcy::MachineRoot();
  return copy.empty() ? nullptr : copy.c_str();
}

extern "C" BOOL PlatformSetMachineRoot(const char* path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string absolute = hcy::StripTrailingSlashes(hcy::Absolute(path));
  if (!hcy::CreateSkeleton(absolute)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // Programs this process starts belong to the same machine: they find its root through
  // the environment they inherit.
  setenv("HALCYRA_ROOT", absolute.c_str(), 1);
  std::vector<void (*)()> listeners;
  {
    hcy::RootState& state = hcy::State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.path = absolute;
    state.resolved = true;
    listeners = state.listeners;
  }
  hcy::HandleCloseAllForRootChange();
  for (auto listener : listeners) listener();
  return TRUE;
}
