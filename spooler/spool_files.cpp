/*
 * Derives a job's spool file path from its id alone, and deletes a file by such a path.
 */
#include "spooler/spool_files.h"

#include <stdio.h>

namespace hcy::spooler {

hcy::WideString SpoolFilePath(DWORD jobId) {
  // The largest id gives "4294967295.SPL", 14 characters and a terminator.
  char name[16];
  snprintf(name, sizeof name, "%u.SPL", static_cast<unsigned>(jobId));
  hcy::WideString path = SpoolStorageFolder(HCY_TEXT("PRINTERS"));
  path += WCHAR('\\');
  for (const char* c = name; *c; ++c) path += static_cast<WCHAR>(*c);
  return path;
}

void RemoveSpoolFile(const hcy::WideString& path) { DeleteFileW(path.c_str()); }

}  // namespace hcy::spooler
