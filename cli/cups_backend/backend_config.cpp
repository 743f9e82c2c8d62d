/*
 * Finds the machine root named in a small line-based text file and hands back either that root or
 * the reason there is none. Reading stops at the first bad line, and each such exit clears a root
 * found earlier, so a caller can rely on `root` alone.
 */
#include "cli/cups_backend/backend_config.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>

namespace hcy::cups {
namespace {

constexpr char kDefaultServerRoot[] = "/etc/cups";
constexpr char kConfigFile[] = "halcyra.conf";
// '\r' counts as a blank because std::getline strips only the '\n'; a file with CRLF line ends
// therefore reads the same.
constexpr char kBlanks[] = " \t\r";

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

ConfiguredRoot ReadConfiguredRoot() {
  ConfiguredRoot config;
  const char* serverRoot = getenv("CUPS_SERVERROOT");
  // A CUPS_SERVERROOT that is set but empty counts as unset.
  config.file = std::string(serverRoot && *serverRoot ? serverRoot : kDefaultServerRoot) + "/" + kConfigFile;
  std::ifstream in(config.file);
  if (!in) {
    config.problem = std::string("cannot read it: ") + strerror(errno);
    return config;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    size_t blank = line.find_first_of(kBlanks);
    std::string directive = line.substr(0, blank);
    // Only the first run of blanks splits the line: "Root  /srv/my data" gives the value "/srv/my
    // data", so a path may contain blanks.
    std::string value = blank == std::string::npos ? "" : Trimmed(line.substr(blank));
    const std::string where = "line " + std::to_string(number) + ": ";
    if (directive != "Root") {
      config.problem = where + "unknown directive \"" + directive + "\" (only \"Root <absolute path>\" is known)";
      config.root.reset();
      return config;
    }
    if (value.empty() || value[0] != '/') {
      config.problem = where + "the root \"" + value + "\" is not an absolute path";
      config.root.reset();
      return config;
    }
    if (config.root) {
      config.problem = where + "a second Root line";
      config.root.reset();
      return config;
    }
    config.root = value;
  }
  if (!config.root) config.problem = "it has no \"Root <absolute path>\" line";
  return config;
}

}  // namespace hcy::cups
