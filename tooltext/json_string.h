// The one JSON string writer of the programs around the monitor: job.json, which the UI
// program files, and the records 'halcyra jobs --json' prints.
#pragma once

#include <string>

namespace hcy {

// `utf8` as a JSON string with its quotes. Quote and backslash are escaped; backspace, form
// feed, line feed, carriage return and tab take their short forms; every other control
// character (below U+0020, and DEL) is written \u00xx. Each maximal ill-formed subpart of
// the UTF-8 becomes U+FFFD, so the result is always well-formed UTF-8 that any JSON reader
// accepts; well-formed characters are written as they are.
std::string JsonString(const std::string& utf8);

}  // namespace hcy
