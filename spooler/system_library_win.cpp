// SpoolerInstallSystemLibrary on Windows: the host's system folder gets SPOOLSS.DLL, a copy
// of the spoolss.dll beside winspool.drv (which passes each call to this library), as the
// Linux host links the machine root's one to itself. A monitor that loads SPOOLSS.DLL from
// its system folder (the host's, see RedirectSystemFolder) or imports it, from that same
// folder, then reaches this host and never the system's spooler.
#include <string>
#include <vector>

#include "spooler/host_folder.h"
#include "spooler/spooler.h"

namespace {

// The whole file, or false when it cannot be read.
bool ReadWhole(const hcy::WideString& path, std::vector<char>* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool read = GetFileSizeEx(file, &size) && size.QuadPart < (1 << 26);
  if (read) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    read = bytes->empty() ||
           (ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) && got == bytes->size());
  }
  CloseHandle(file);
  return read;
}

}  // namespace

extern "C" BOOL SpoolerInstallSystemLibrary(void) {
  hcy::WideString folder = hcy::spooler::HostFolderPath();
  hcy::WideString system = hcy::spooler::HostSystemFolderPath();
  if (folder.empty() || system.empty()) return FALSE;
  if (!CreateDirectoryW(system.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  hcy::WideString source = folder + L"\\spoolss.dll";
  hcy::WideString placed = system + L"\\SPOOLSS.DLL";
  // Every process of the host places it when its host starts, while another may be loading
  // a monitor that imports it: a copy already in place is kept, and a new one is written
  // under a name of this process's own and renamed into place, so that no loader ever meets
  // a half-written file.
  std::vector<char> wanted, present;
  if (!ReadWhole(source, &wanted)) return FALSE;
  if (ReadWhole(placed, &present) && present == wanted) return TRUE;
  hcy::WideString staged = placed + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
  if (!CopyFileW(source.c_str(), staged.c_str(), FALSE)) return FALSE;
  if (MoveFileExW(staged.c_str(), placed.c_str(), MOVEFILE_REPLACE_EXISTING)) return TRUE;
  DWORD error = GetLastError();
  DeleteFileW(staged.c_str());
  // A copy that another process of the host has loaded cannot be replaced, and serves.
  if (GetFileAttributesW(placed.c_str()) != INVALID_FILE_ATTRIBUTES) return TRUE;
  SetLastError(error);
  return FALSE;
}
