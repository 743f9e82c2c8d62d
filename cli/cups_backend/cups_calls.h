// What the backend takes from libcups beside URIs, kept apart from the platform layer's
// headers (libcups brings the system's socket declarations, the layer its own).
#pragma once

#include <optional>
#include <string>

namespace hcy::cups {

// The job's device URI: DEVICE_URI, else argv[0] (cupsBackendDeviceURI); empty for none.
std::string DeviceUriOf(char** argv);

// The value of option `name` in CUPS's options argument (cupsParseOptions), or nullopt.
std::optional<std::string> JobOption(const std::string& options, const std::string& name);

}  // namespace hcy::cups
