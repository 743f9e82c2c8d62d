// The host folder of one pipe name: <root>/objects/pipe/<folder name>/, mode 0700, owned by
// the user whose program created the pipe's first instance, so only that user and root
// reach the pipe. Per instance it holds a record "i<k>" (pipe_record.h) and the server's
// listening socket "s<k>".
//
// Every change of the folder's entries, and every client's choice of an instance, happens
// under an exclusive flock on the folder. The last instance to close removes the folder;
// whoever then gets the lock sees the folder gone and starts over, so a folder never loses
// an instance that was added meanwhile. Entries of servers that ended without closing are
// removed by the next process that looks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/pipes/pipe_name.h"
#include "platform/posix/pipes/pipe_record.h"

namespace hcy {

// An open pipe folder; unlocked and closed when it goes.
struct PipeFolder {
  PipeFolder() = default;
  ~PipeFolder();
  PipeFolder(const PipeFolder&) = delete;
  PipeFolder& operator=(const PipeFolder&) = delete;

  int fd = -1;
  std::string path;
  bool locked = false;
};

struct PipeInstance {
  unsigned index;
  std::unique_ptr<PipeRecord> record;
};

// Opens the folder of `name` and takes its lock; with `create` it makes the folder when
// there is none. 0 or a Win32 error: ERROR_FILE_NOT_FOUND (no folder and not `create`),
// ERROR_ACCESS_DENIED (another user's pipe, or a folder open to other users, which this
// layer never makes), ERROR_PATH_NOT_FOUND (no machine root).
DWORD PipeFolderOpen(const PipeName& name, bool create, PipeFolder* folder);

// Takes and releases the lock of an open folder.
void PipeFolderLock(PipeFolder* folder);
void PipeFolderUnlock(PipeFolder* folder);

// The live instances of the pipe `name` in a locked folder, by index. Entries of ended
// servers are removed on the way; records of another name that shares the folder are left
// alone and reported through *otherName.
std::vector<PipeInstance> PipeFolderLiveInstances(const PipeFolder& folder, const std::u16string& name,
                                                  bool* otherName);

// Opens the folder of the existing pipe `name` and lists its live instances, as a client
// finds them. 0, the error of PipeFolderOpen, or ERROR_FILE_NOT_FOUND when no instance
// lives (an emptied folder is then removed).
DWORD PipeFolderOpenLive(const PipeName& name, PipeFolder* folder, std::vector<PipeInstance>* live);

// Removes instance `index`'s record and socket from a locked folder.
void PipeFolderRemoveInstance(const PipeFolder& folder, unsigned index);

// Removes a locked folder that has no entries left.
void PipeFolderRemoveIfEmpty(const PipeFolder& folder);

// The host file name of instance `index`'s record.
std::string PipeRecordFile(unsigned index);

}  // namespace hcy
