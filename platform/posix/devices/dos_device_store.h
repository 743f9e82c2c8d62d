// The DOS device names other than drive letters, kept under <root>/dosdevices/.
//
// Each name is one file, <encoded name>.targets: the name as first defined on the first
// line, then its targets one per line, the most recent first, all UTF-8. The file name
// encodes the name in folded case, so names compare without regard to case: '/', '%' and
// a leading '.' become "%XX"; an encoding too long for a host file name is cut and
// completed by "~" and a 64-bit hash of the folded name (the first line tells such names
// apart). Changes run under an exclusive flock on dosdevices/.lock and replace the file
// through a temporary flushed to disk and renamed over it (ReplaceFileDurably), so readers
// see a whole stack or none, also after a killed writer or a power loss; the last target
// removed removes the file. Writing needs write access to dosdevices/ (ERROR_ACCESS_DENIED otherwise).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace hcy {

// Whether `name` can name a stored device: not empty, no backslash or control character,
// and no drive letter ("X:"), whose target is the drive's folder link.
bool IsStorableDosDeviceName(std::u16string_view name);

// Whether `name` is "X:" for a drive that <root>/dosdevices defines.
bool IsDefinedDrive(std::u16string_view name);

// The targets of `name`, most recent first. ERROR_FILE_NOT_FOUND when it has none.
DWORD ReadDosDeviceTargets(std::u16string_view name, std::vector<std::u16string>* targets);

// Every stored name, as first defined, in the order of their files' names; drive letters
// not included.
DWORD ListDosDeviceNames(std::vector<std::u16string>* names);

// Runs `edit` on the name's stack (empty for a new name) under the store's lock and
// writes the result back: an empty stack removes the name. `edit` returns 0 to write or
// an error code that leaves the store as it was and is returned.
DWORD ChangeDosDeviceTargets(std::u16string_view name,
                             const std::function<DWORD(std::vector<std::u16string>&)>& edit);

}  // namespace hcy
