// The backend's configuration file, $CUPS_SERVERROOT/halcyra.conf (CUPS_SERVERROOT
// defaults to /etc/cups): one line "Root <absolute path>" naming the machine root; blank
// lines and lines starting with '#' are allowed.
#pragma once

#include <optional>
#include <string>

namespace hcy::cups {

struct ConfiguredRoot {
  std::string file;                 // the configuration file's path
  std::optional<std::string> root;  // the root it names
  std::string problem;              // why there is none ("no such file", "line 3: ..."); empty with a root
};

ConfiguredRoot ReadConfiguredRoot();

}  // namespace hcy::cups
