// The program the portable process tests start, written against the Win32 calls alone so
// it builds for both platforms. It writes what it was started with to the file that
// HCY_PROBE_REPORT names in its environment block: its command line split by
// CommandLineToArgvW ("cmdarg ..." lines) and its environment block ("env ..." lines), in
// UTF-8. Then it sleeps HCY_PROBE_SLEEP_MS and exits with HCY_PROBE_EXIT (0 when unset).
// It never runs longer than a minute, so a probe that a failed test left behind ends.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/wide_text.h"

namespace {

using hcy::test::Narrow;
using hcy::test::WideString;

std::vector<WideString> EnvironmentEntries() {
  std::vector<WideString> entries;
  LPWCH block = GetEnvironmentStringsW();
  for (const WCHAR* at = block; at && *at; at += entries.back().size() + 1) entries.emplace_back(at);
  if (block) FreeEnvironmentStringsW(block);
  return entries;
}

std::string Value(const std::vector<WideString>& entries, const std::string& name) {
  for (const WideString& entry : entries) {
    std::string text = Narrow(entry);
    if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 && text[name.size()] == '=')
      return text.substr(name.size() + 1);
  }
  return "";
}

void WriteReport(const std::string& path, const std::vector<WideString>& entries) {
  std::string out;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; arguments && i < count; ++i) out += "cmdarg " + Narrow(arguments[i]) + "\n";
  if (arguments) LocalFree(arguments);
  for (const WideString& entry : entries) out += "env " + Narrow(entry) + "\n";
#if defined(_WIN32)
  FILE* file = _wfopen(hcy::test::Wide(path).c_str(), L"wb");
#else
  FILE* file = fopen(path.c_str(), "wb");
#endif
  if (!file) return;
  fwrite(out.data(), 1, out.size(), file);
  fclose(file);
}

}  // namespace

int main() {
  std::vector<WideString> entries = EnvironmentEntries();
  std::string report = Value(entries, "HCY_PROBE_REPORT");
  if (!report.empty()) WriteReport(report, entries);
  long sleepMs = strtol(Value(entries, "HCY_PROBE_SLEEP_MS").c_str(), nullptr, 10);
  if (sleepMs > 60'000) sleepMs = 60'000;
  if (sleepMs > 0) Sleep(DWORD(sleepMs));
  return int(strtol(Value(entries, "HCY_PROBE_EXIT").c_str(), nullptr, 10));
}
