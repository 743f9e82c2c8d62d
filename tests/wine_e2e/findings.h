// The harness's record of its checks: each is printed as it is made, the failed ones
// are listed again at the end, and the exit status is 0 only when none failed.
#pragma once

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

struct Findings {
  int checks = 0;
  std::vector<std::string> failed;

  void Check(bool ok, const std::string& what) {
    ++checks;
    if (!ok) failed.push_back(what);
    printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  }

  // Prints the summary; the exit status of the run.
  int Report() const {
    printf("\n%d checks, %zu failed\n", checks, failed.size());
    for (const auto& what : failed) printf("  failed: %s\n", what.c_str());
    return failed.empty() ? 0 : 1;
  }
};

// UTF-8 of a wide text, for the printed findings.
inline std::string Narrow(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return "";
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes - 1));
  return out;
}
