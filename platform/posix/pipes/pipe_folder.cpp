#include "platform/posix/pipes/pipe_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/posix/pipes/pipe_socket.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

// Each retry follows a real change: the folder was removed by its last instance between
// this process's open and its lock. The bound only keeps a pathological race finite.
constexpr int kMaxAttempts = 1000;
constexpr unsigned kMaxIndex = 999'999'999;

// A name that something other than a folder took (ENOTDIR, ELOOP) is refused access.
DWORD FolderError(int error, DWORD missing = ERROR_FILE_NOT_FOUND) {
  return Win32ErrorFromErrno(error, {{ENOENT, missing}, {ENOTDIR, ERROR_ACCESS_DENIED}, {ELOOP, ERROR_ACCESS_DENIED}},
                             kErrnoAccess | kErrnoMissing | kErrnoResources);
}

// "i<k>" or "s<k>" with k in decimal without leading zeros: sets *kind and *index.
bool ParseEntry(const char* name, char* kind, unsigned* index) {
  if ((name[0] != 'i' && name[0] != 's') || name[1] < '0' || name[1] > '9') return false;
  if (name[1] == '0' && name[2] != '\0') return false;
  char* end = nullptr;
  unsigned long value = strtoul(name + 1, &end, 10);
  if (*end != '\0' || value > kMaxIndex) return false;
  *kind = name[0];
  *index = unsigned(value);
  return true;
}

}  // namespace

PipeFolder::~PipeFolder() {
  if (fd >= 0) close(fd);  // also ends the lock
}

std::string PipeRecordFile(unsigned index) {
  char name[16];
  snprintf(name, sizeof name, "i%u", index);
  return name;
}

DWORD PipeFolderOpen(const PipeName& name, bool create, PipeFolder* folder) {
  std::string parent = PipeObjectsFolder();
  if (parent.empty()) return ERROR_PATH_NOT_FOUND;
  std::string path = parent + "/" + name.folderName;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    bool made = false;
    if (create) {
      if (mkdir(path.c_str(), 0700) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        return FolderError(errno, ERROR_PATH_NOT_FOUND);
      }
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && create) continue;  // removed by its last instance meanwhile
      return FolderError(errno);
    }
    if (made) fchmod(fd, 0700);  // exactly, whatever the umask
    FlockRetrying(fd, LOCK_EX);
    struct stat info;
    if (fstat(fd, &info) != 0) {
      int error = errno;
      close(fd);
      return FolderError(error);
    }
    if (info.st_nlink == 0) {  // its last instance removed it before this lock
      close(fd);
      continue;
    }
    if (info.st_mode & 077) {
      close(fd);
      return ERROR_ACCESS_DENIED;
    }
    folder->fd = fd;
    folder->path = path;
    folder->locked = true;
    return ERROR_SUCCESS;
  }
  return ERROR_BUSY;
}

void PipeFolderLock(PipeFolder* folder) {
  if (folder->locked) return;
  FlockRetrying(folder->fd, LOCK_EX);
  folder->locked = true;
}

void PipeFolderUnlock(PipeFolder* folder) {
  if (!folder->locked) return;
  flock(folder->fd, LOCK_UN);
  folder->locked = false;
}

std::vector<PipeInstance> PipeFolderLiveInstances(const PipeFolder& folder, const std::u16string& name,
                                                  bool* otherName) {
  *otherName = false;
  std::vector<PipeInstance> live;
  std::set<unsigned> records;
  std::vector<unsigned> sockets;
  int listing = fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) close(listing);
    return live;
  }
  rewinddir(dir);
  while (struct dirent* entry = readdir(dir)) {
    char kind;
    unsigned index;
    if (!ParseEntry(entry->d_name, &kind, &index)) continue;
    if (kind == 's') {
      sockets.push_back(index);
      continue;
    }
    std::unique_ptr<PipeRecord> record;
    PipeRecordFound found = PipeRecordFound::Foreign;
    int error = PipeRecordOpen(folder.fd, entry->d_name, &record, &found);
    if (error == ENOENT) continue;
    records.insert(index);
    if (error != 0 || found == PipeRecordFound::Foreign) continue;
    if (found == PipeRecordFound::Stale) {
      PipeFolderRemoveInstance(folder, index);
      records.erase(index);
    } else if (record->Name() != name) {
      *otherName = true;
    } else {
      live.push_back({index, std::move(record)});
    }
  }
  closedir(dir);
  // A socket without its record is what a server that ended while setting up leaves.
  for (unsigned index : sockets) {
    if (!records.count(index)) unlinkat(folder.fd, PipeSocketFile(index).c_str(), 0);
  }
  std::sort(live.begin(), live.end(), [](const PipeInstance& a, const PipeInstance& b) { return a.index < b.index; });
  return live;
}

void PipeFolderRemoveInstance(const PipeFolder& folder, unsigned index) {
  unlinkat(folder.fd, PipeSocketFile(index).c_str(), 0);
  unlinkat(folder.fd, PipeRecordFile(index).c_str(), 0);
}

DWORD PipeFolderOpenLive(const PipeName& name, PipeFolder* folder, std::vector<PipeInstance>* live) {
  DWORD error = PipeFolderOpen(name, false, folder);
  if (error != 0) return error;
  bool otherName = false;
  *live = PipeFolderLiveInstances(*folder, name.folded, &otherName);
  if (live->empty()) {
    PipeFolderRemoveIfEmpty(*folder);
    return ERROR_FILE_NOT_FOUND;
  }
  return 0;
}

void PipeFolderRemoveIfEmpty(const PipeFolder& folder) {
  // Fails, as it should, while any entry is left.
  rmdir(folder.path.c_str());
}

}  // namespace hcy
