#include <stdio.h>

#include "spooler/port_lock.h"
#include "spooler/port_lock_file.h"
#include "spooler/spool_files.h"
#include "spooler/storage_lock_win.h"

namespace hcy::spooler {
namespace {

constexpr char kLockSuffix[] = ".lock";
constexpr ULONGLONG kTurnstileByte = 0;
constexpr ULONGLONG kPortByte = 1;
// Names longer than this many units end in a hash of the whole name instead.
constexpr size_t kLongestEncodedName = 160;

// FNV-1a over the folded name.
unsigned long long NameHash(const hcy::WideString& folded) {
  unsigned long long hash = 1469598103934665603ull;
  for (WCHAR unit : folded) {
    hash = (hash ^ (unit & 0xFF)) * 1099511628211ull;
    hash = (hash ^ (unit >> 8)) * 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string PortLockFileName(const hcy::WideString& port) {
  hcy::WideString folded = port;
  if (!folded.empty()) CharUpperBuffW(reinterpret_cast<LPWSTR>(folded.data()), static_cast<DWORD>(folded.size()));
  std::string name;
  for (WCHAR unit : folded) {
    if ((unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')) {
      name += static_cast<char>(unit);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "%%%04X", static_cast<unsigned>(unit));
      name += escaped;
    }
  }
  // A cut name with a hash: two long names may then share one lock, which only orders their
  // jobs one after the other.
  if (name.size() > kLongestEncodedName) {
    char hash[24];
    snprintf(hash, sizeof hash, "~%016llX", NameHash(folded));
    name = name.substr(0, kLongestEncodedName) + hash;
  }
  return name + kLockSuffix;
}

DWORD OpenPortLockFile(const hcy::WideString& port, HostFile* file) {
  std::string name = PortLockFileName(port);
  return OpenLockFile(hcy::WideString(name.begin(), name.end()), file);
}

DWORD TakePort(HostFile file, bool wait) {
  if (DWORD error = LockByte(file, kTurnstileByte, true, wait)) return error;
  DWORD error = LockByte(file, kPortByte, true, wait);
  UnlockByte(file, kTurnstileByte);
  return error;
}

}  // namespace hcy::spooler
