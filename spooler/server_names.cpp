/*
 * Strips a server name's two leading backslashes and compares the rest with "localhost", then with
 * the name the system reports at that moment.
 */
#include "spooler/server_names.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <string>

#include "platform/platform_cxx.h"

namespace hcy::spooler {
namespace {

bool SameText(const hcy::WideString& a, const hcy::WideString& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

#if defined(_WIN32)
// The computer's NetBIOS name, the one "\\NAME" printer names carry on Windows.
hcy::WideString HostName() {
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD chars = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &chars)) return hcy::WideString();
  return hcy::WideString(name, chars);
}
#else
hcy::WideString HostName() {
  char name[256] = {};
  // The byte held back stays zero, so a name cut to fit is still terminated.
  if (gethostname(name, sizeof name - 1) != 0) return hcy::WideString();
  return hcy::Wide(name);
}
#endif

}  // namespace

bool IsThisServer(LPCWSTR server, size_t chars) {
  if (!server || chars == 0) return true;
  hcy::WideString text(server, chars);
  // At least one character must follow the backslashes: "\\" alone fails, and so does a bare
  // "localhost".
  if (text.size() < 3 || text[0] != HCY_TEXT('\\') || text[1] != HCY_TEXT('\\')) return false;
  hcy::WideString host = text.substr(2);
  if (SameText(host, HCY_TEXT("localhost"))) return true;
  hcy::WideString own = HostName();
  // A failed lookup leaves `own` empty, and then no host name but "localhost" matches.
  return !own.empty() && SameText(host, own);
}

bool IsThisServer(LPCWSTR server) { return IsThisServer(server, server ? static_cast<size_t>(lstrlenW(server)) : 0); }

}  // namespace hcy::spooler
