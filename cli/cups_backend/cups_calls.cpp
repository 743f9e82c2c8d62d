/*
 * Wraps two libcups lookups so that callers get std::string values of their own instead of C
 * pointers.
 */
#include "cli/cups_backend/cups_calls.h"

#include <cups/backend.h>
#include <cups/cups.h>

namespace hcy::cups {

std::string DeviceUriOf(char** argv) {
  const char* uri = cupsBackendDeviceURI(argv);
  return uri ? uri : "";
}

std::optional<std::string> JobOption(const std::string& options, const std::string& name) {
  cups_option_t* parsed = nullptr;
  int count = cupsParseOptions(options.c_str(), 0, &parsed);
  const char* value = cupsGetOption(name.c_str(), count, parsed);
  // The value is copied before cupsFreeOptions, which releases the array `value` points into.
  std::optional<std::string> result;
  if (value) result = value;
  cupsFreeOptions(count, parsed);
  return result;
}

}  // namespace hcy::cups
