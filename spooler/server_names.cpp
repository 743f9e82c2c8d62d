#include "spooler/server_names.h"

#include <unistd.h>

#include <string>

#include "platform/platform_cxx.h"

namespace hcy::spooler {
namespace {

bool SameText(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

std::u16string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return std::u16string();
  return hcy::Wide(name);
}

}  // namespace

bool IsThisServer(LPCWSTR server, size_t chars) {
  if (!server || chars == 0) return true;
  std::u16string text(server, chars);
  if (text.size() < 3 || text[0] != u'\\' || text[1] != u'\\') return false;
  std::u16string host = text.substr(2);
  if (SameText(host, u"localhost")) return true;
  std::u16string own = HostName();
  return !own.empty() && SameText(host, own);
}

bool IsThisServer(LPCWSTR server) { return IsThisServer(server, server ? static_cast<size_t>(lstrlenW(server)) : 0); }

}  // namespace hcy::spooler
