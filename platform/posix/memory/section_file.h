// The files of named sections: <root>/objects/Global/<file name>, next to the named mutexes
// (one namespace for both, as on Windows), mode 0600, owned by the account that created the
// section. The first 64 KiB hold a header that says what the file is; the section's bytes
// follow, zero-filled when it is made.
//
// Every open handle holds a shared flock on the file. The handle that closes while no other
// handle anywhere holds one removes the file, so a name that nobody holds names nothing. A
// file that nobody holds (its last holder ended without closing) is removed by the next
// process that finds it, with the same effect. Views map the file and outlive its name.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/posix/sync/mutex_name.h"

namespace hcy {

// Where the section's bytes begin in its file: the allocation granularity of views, so a
// view's file offset stays page-aligned.
constexpr uint64_t kSectionDataOffset = 65536;

struct SectionFileHold {
  int fd = -1;           // holds the shared flock (for an unnamed section, just the memory)
  std::string path;      // the host path the file was opened by; empty when unnamed
  uint64_t size = 0;     // bytes of the section
  DWORD protection = 0;  // PAGE_READONLY or PAGE_READWRITE, fixed when it was made
  bool created = false;  // a new section (else an existing one was opened)
};

// Opens the section of `name`, or with `create` makes one of `size` bytes and `protection`
// when there is none: a new file is complete (sized, header written, shared lock taken)
// before it gets its name; of two creators racing for a name the loser opens the winner's
// section. 0 or a Win32 error: ERROR_FILE_NOT_FOUND (no such section and not `create`),
// ERROR_ACCESS_DENIED (another account's file), ERROR_INVALID_HANDLE (the name holds
// something that is no section of that name), ERROR_PATH_NOT_FOUND (no machine root).
DWORD SectionFileOpen(const MutexName& name, bool create, uint64_t size, DWORD protection, SectionFileHold* hold);

// A section without a name, of `size` zero-filled bytes: memory of this process alone,
// shared by its views.
DWORD SectionFileUnnamed(uint64_t size, DWORD protection, SectionFileHold* hold);

// Ends a handle's hold: removes the file when no other handle holds it, then closes the
// descriptor.
void SectionFileRelease(SectionFileHold* hold);

}  // namespace hcy
