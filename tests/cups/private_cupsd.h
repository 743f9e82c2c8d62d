// The tests' private cupsd: the daemon of CupsdRunner with the halcyra command of this build,
// whose helpers report what failed to the running test. A failed test gets the tail of the
// daemon's error_log.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/cups/cupsd_runner.h"

namespace hcy::test {

class PrivateCupsd : public CupsdRunner {
 public:
  // `halcyraRoot`: the machine root the backend serves (halcyra setup --cups runs on it);
  // empty: no halcyra backend. `tcp`: also listen on 127.0.0.1:<port()>.
  PrivateCupsd(const std::string& halcyraRoot, bool tcp);
  ~PrivateCupsd();

  // lpadmin -p QUEUE -E -v URI -o printer-error-policy=abort-job (a raw queue); true when done.
  bool AddQueue(const std::string& queue, const std::string& uri) const;
  // lp -d QUEUE -t TITLE FILE; the job id, or 0 (the tool's output lands in `out`).
  int Submit(const std::string& queue, const std::string& title, const std::string& file,
             std::optional<unsigned> uid = std::nullopt, std::string* out = nullptr) const;
};

}  // namespace hcy::test
