#include "platform/posix/files/file_targets.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/text/ignore_case.h"

namespace hcy {
namespace {

struct Target {
  std::u16string prefix;
  CreateFileOpener opener;
};

struct Targets {
  std::mutex lock;
  std::vector<Target> list;
};

Targets& GetTargets() {
  static Targets* targets = new Targets();  // filled from static initialisers, never destroyed
  return *targets;
}

}  // namespace

void RegisterCreateFileTarget(const char16_t* prefix, CreateFileOpener opener) {
  Targets& targets = GetTargets();
  std::lock_guard<std::mutex> guard(targets.lock);
  targets.list.push_back({std::u16string(prefix), opener});
}

CreateFileOpener FindCreateFileTarget(LPCWSTR name) {
  Targets& targets = GetTargets();
  std::lock_guard<std::mutex> guard(targets.lock);
  std::u16string_view text(name);
  const Target* best = nullptr;
  for (const Target& target : targets.list) {
    if (StartsWithIgnoringCase(text, target.prefix) && (!best || target.prefix.size() > best->prefix.size())) {
      best = &target;
    }
  }
  return best ? best->opener : nullptr;
}

}  // namespace hcy
