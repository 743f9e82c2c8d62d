// The files of named sections: <root>/objects/Global/<file name>, next to the named mutexes
// (one namespace for both, as on Windows; named_object_file.h: how the files are made, held
// and removed). The first 64 KiB hold a header that says what the file is; the section's
// bytes follow, zero-filled when it is made. Views map the file and outlive its name.
#pragma once

#include <stdint.h>

#include "platform/posix/core/named_object_file.h"
#include "platform/posix/sync/mutex_name.h"

namespace hcy {

// Where the section's bytes begin in its file: the allocation granularity of views, so a
// view's file offset stays page-aligned.
constexpr uint64_t kSectionDataOffset = 65536;

// A handle's hold on its section; ended by NamedObjectFileRelease. For an unnamed section
// the descriptor is just the memory.
struct SectionFileHold : NamedObjectFile {
  uint64_t size = 0;     // bytes of the section
  DWORD protection = 0;  // PAGE_READONLY or PAGE_READWRITE, fixed when it was made
};

// Opens the section of `name`, or with `create` makes one of `size` bytes and `protection`
// when there is none. 0 or a Win32 error as NamedObjectFileOpen says; only the account's
// own sections are opened (ERROR_ACCESS_DENIED), also for root.
DWORD SectionFileOpen(const MutexName& name, bool create, uint64_t size, DWORD protection, SectionFileHold* hold);

// A section without a name, of `size` zero-filled bytes: memory of this process alone,
// shared by its views.
DWORD SectionFileUnnamed(uint64_t size, DWORD protection, SectionFileHold* hold);

}  // namespace hcy
