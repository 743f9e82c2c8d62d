#include "cli/cups_backend/backend_error.h"

#include <stdio.h>

namespace hcy::cups {
namespace {

void Line(const char* prefix, std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // One write per line: the lines of the watcher thread and the main thread never mix.
  std::string line = std::string(prefix) + text + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

}  // namespace

void ErrorLine(const std::string& text) { Line("ERROR: ", text); }
void InfoLine(const std::string& text) { Line("INFO: ", text); }
void DebugLine(const std::string& text) { Line("DEBUG: ", text); }
void StatusLine(const std::string& line) { Line("", line); }

}  // namespace hcy::cups
