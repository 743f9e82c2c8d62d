// The backend's device URIs: halcyra:/<port>, the port name percent-encoded, with an
// optional query ?root=<absolute machine root>.
#pragma once

#include <optional>
#include <string>

namespace hcy::cups {

inline constexpr char kUriScheme[] = "halcyra";

// The URI of port `port` (UTF-8), as discovery lists it: "halcyra:/HALCYRA1:".
std::string PortUri(const std::string& port);

struct DeviceUri {
  std::string port;                 // decoded; may be empty (a URI naming no port)
  std::optional<std::string> root;  // from ?root=, decoded
};

// Reads a device URI with libcups. BackendError (exit 4) for a URI that is not one of
// this backend's: another scheme, a host part, a malformed encoding, an unknown query.
DeviceUri ParseDeviceUri(const std::string& uri);

}  // namespace hcy::cups
