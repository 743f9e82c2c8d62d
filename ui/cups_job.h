// The CUPS job a job came from, when it came through the CUPS backend: the backend names
// it in the environment it starts the spooler host with, and the monitor starts this
// program with the spooler process's environment.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

#include "ui/wide_text.h"

namespace hcy::ui {

constexpr WCHAR kCupsJobVariable[] = HCY_TEXT("HALCYRA_CUPS_JOB");
constexpr WCHAR kCupsQueueVariable[] = HCY_TEXT("HALCYRA_CUPS_QUEUE");

struct CupsJob {
  std::optional<uint32_t> id;  // CUPS's job id, 1 .. 2147483647
  std::string queue;           // UTF-8; empty when not known
};

// A CUPS job id as the backend writes it: decimal digits only, no sign or leading zero,
// 1 .. 2147483647 (CUPS's job ids are positive ints). None for anything else.
std::optional<uint32_t> ParseCupsJobId(const WideText& text);

// The CUPS job of this process's environment: the id from HALCYRA_CUPS_JOB (none when it
// is absent or malformed) and, with an id, the queue from HALCYRA_CUPS_QUEUE.
CupsJob CupsJobFromEnvironment();

}  // namespace hcy::ui
