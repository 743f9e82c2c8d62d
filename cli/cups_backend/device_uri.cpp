#include "cli/cups_backend/device_uri.h"

#include <cups/cups.h>

#include <string_view>

#include "cli/cups_backend/backend_error.h"

namespace hcy::cups {
namespace {

constexpr int kUriCapacity = HTTP_MAX_URI;

struct UriParts {
  http_uri_status_t status;
  std::string scheme;
  std::string userPass;
  std::string host;
  std::string resource;  // the path, with "?query" when there is one
};

UriParts Separate(const std::string& uri, http_uri_coding_t decoding) {
  char scheme[HTTP_MAX_URI] = {};
  char userPass[HTTP_MAX_URI] = {};
  char host[HTTP_MAX_URI] = {};
  char resource[HTTP_MAX_URI] = {};
  int port = 0;
  http_uri_status_t status = httpSeparateURI(decoding, uri.c_str(), scheme, kUriCapacity, userPass, kUriCapacity, host,
                                             kUriCapacity, &port, resource, kUriCapacity);
  return {status, scheme, userPass, host, resource};
}

// The scheme is this backend's own, which libcups does not know: HTTP_URI_STATUS_UNKNOWN_SCHEME
// is a usable answer, the errors are below HTTP_URI_STATUS_OK.
bool Usable(http_uri_status_t status) { return status >= HTTP_URI_STATUS_OK; }

// `encoded` with its percent-escapes decoded by libcups, through a URI whose path ends with
// it (after "/_", so that a leading "//" cannot read as a host).
std::string Decoded(const std::string& encoded, const std::string& uri) {
  constexpr std::string_view kLead = "/_";
  UriParts parts = Separate(std::string(kUriScheme) + ":" + std::string(kLead) + encoded, HTTP_URI_CODING_ALL);
  if (!Usable(parts.status) || parts.resource.rfind(kLead, 0) != 0) {
    throw BackendError(kExitStop, "the device URI \"" + uri + "\" is malformed: \"" + encoded +
                                      "\" is not a valid percent-encoding (" + httpURIStatusString(parts.status) + ")");
  }
  return parts.resource.substr(kLead.size());
}

}  // namespace

std::string PortUri(const std::string& port) {
  char uri[HTTP_MAX_URI] = {};
  std::string resource = "/" + port;
  if (httpAssembleURI(HTTP_URI_CODING_ALL, uri, kUriCapacity, kUriScheme, nullptr, nullptr, 0, resource.c_str()) <
      HTTP_URI_STATUS_OK) {
    return "";
  }
  // libcups writes the empty host as "//" and leaves '?' and '#' of a path as they are;
  // both stand for the port name's own characters here, so they are escaped too.
  std::string text = uri;
  const std::string emptyHost = std::string(kUriScheme) + "://";
  std::string result = std::string(kUriScheme) + ":";
  size_t start = text.rfind(emptyHost, 0) == 0 ? emptyHost.size() : result.size();
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '?') {
      result += "%3F";
    } else if (text[i] == '#') {
      result += "%23";
    } else {
      result += text[i];
    }
  }
  return result;
}

DeviceUri ParseDeviceUri(const std::string& uri) {
  // Undecoded first: an escaped '?' belongs to the port name, a plain one starts the query.
  UriParts raw = Separate(uri, HTTP_URI_CODING_NONE);
  if (!Usable(raw.status)) {
    throw BackendError(kExitStop, "the device URI \"" + uri + "\" is malformed (" +
                                      std::string(httpURIStatusString(raw.status)) + "); use halcyra:/<port>");
  }
  if (raw.scheme != kUriScheme) {
    throw BackendError(kExitStop, "the device URI \"" + uri + "\" is not a halcyra: URI; use halcyra:/<port>");
  }
  if (!raw.host.empty() || !raw.userPass.empty()) {
    throw BackendError(kExitStop, "the device URI \"" + uri + "\" names a host; use halcyra:/<port> (the port of the " +
                                      "machine root on this computer)");
  }
  DeviceUri device;
  std::string path = raw.resource;
  std::string query;
  if (size_t mark = path.find('?'); mark != std::string::npos) {
    query = path.substr(mark + 1);
    path.resize(mark);
  }
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  device.port = path.empty() ? "" : Decoded(path, uri);
  if (!query.empty()) {
    constexpr std::string_view kRootKey = "root=";
    if (query.rfind(kRootKey, 0) != 0 || query.find('&') != std::string::npos) {
      throw BackendError(kExitStop, "the device URI \"" + uri + "\" has the query \"" + query +
                                        "\"; the only one known is ?root=<absolute machine root>");
    }
    std::string encodedRoot = query.substr(kRootKey.size());
    device.root = encodedRoot.empty() ? "" : Decoded(encodedRoot, uri);
  }
  return device;
}

}  // namespace hcy::cups
