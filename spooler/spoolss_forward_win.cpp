// spoolss.dll of the Windows host: the three calls a monitor imports from spoolss.dll,
// each passed to the winspool.drv of the same folder (the host), so that a monitor's calls
// reach the host whichever of the two libraries it imports them from.
#include <windows.h>
#include <winsplp.h>
#include <winspool.h>

namespace {

// The host's winspool.drv: the one already loaded, or the one beside this library.
HMODULE Host() {
  static HMODULE host = nullptr;
  if (host) return host;
  HMODULE found = GetModuleHandleW(L"winspool.drv");
  if (!found) {
    HMODULE self = nullptr;
    WCHAR path[MAX_PATH];
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&Host), &self)) {
      return nullptr;
    }
    DWORD chars = GetModuleFileNameW(self, path, MAX_PATH);
    if (chars == 0 || chars >= MAX_PATH) return nullptr;
    WCHAR* name = path + chars;
    while (name > path && name[-1] != L'\\' && name[-1] != L'/') --name;
    static const WCHAR kHost[] = L"winspool.drv";
    if (static_cast<size_t>(name - path) + sizeof kHost / sizeof kHost[0] > MAX_PATH) return nullptr;
    lstrcpyW(name, kHost);
    found = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  host = found;
  return host;
}

// The host's entry `name` of type T, or null with the last error set.
template <class T>
T Entry(const char* name) {
  HMODULE host = Host();
  if (!host) return nullptr;
  // GetProcAddress gives every export one generic type; the cast through void(*)() takes
  // the entry's real type back.
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(host, name)));
}

}  // namespace

// Exported as EnumPortsW, RevertToPrinterSelf and ImpersonatePrinterClient (spoolss.def).
extern "C" BOOL WINAPI ForwardEnumPortsW(LPWSTR name, DWORD level, LPBYTE ports, DWORD bytes, LPDWORD needed,
                                         LPDWORD returned) {
  static auto call = Entry<decltype(&EnumPortsW)>("EnumPortsW");
  return call ? call(name, level, ports, bytes, needed, returned) : FALSE;
}

extern "C" HANDLE WINAPI ForwardRevertToPrinterSelf(void) {
  static auto call = Entry<decltype(&RevertToPrinterSelf)>("RevertToPrinterSelf");
  return call ? call() : nullptr;
}

extern "C" BOOL WINAPI ForwardImpersonatePrinterClient(HANDLE token) {
  static auto call = Entry<decltype(&ImpersonatePrinterClient)>("ImpersonatePrinterClient");
  return call ? call(token) : FALSE;
}
