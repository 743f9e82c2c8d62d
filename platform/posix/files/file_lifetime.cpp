#include "platform/posix/files/file_lifetime.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/posix/files/file_facts.h"

namespace hcy {
namespace {

struct OpenFile {
  unsigned handles = 0;
  bool deleteOnClose = false;
  std::string deletePath;
};

struct Registry {
  std::mutex lock;
  std::map<std::pair<uint64_t, uint64_t>, OpenFile> files;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();  // never destroyed: handles may close during exit
  return *registry;
}

}  // namespace

void FileLifetimeOpened(const FileIdentity& file, const std::string& hostPath, bool deleteOnClose) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  OpenFile& entry = registry.files[{file.device, file.inode}];
  ++entry.handles;
  if (deleteOnClose) {
    entry.deleteOnClose = true;
    entry.deletePath = hostPath;
  }
}

void FileLifetimeClosed(const FileIdentity& file) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.files.find({file.device, file.inode});
  if (it == registry.files.end()) return;
  if (--it->second.handles > 0) return;
  if (it->second.deleteOnClose) {
    FileFacts named;
    if (FileFactsOfPath(it->second.deletePath, false, &named) == ERROR_SUCCESS &&
        named.identity.device == file.device && named.identity.inode == file.inode) {
      unlink(it->second.deletePath.c_str());
    }
  }
  registry.files.erase(it);
}

}  // namespace hcy
