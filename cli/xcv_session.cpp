#include "cli/xcv_session.h"

#include <string.h>

#include "cli/error_text.h"
#include "cli/options.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {

namespace {

BOOL OpenWith(const hcy::WideString& object, ACCESS_MASK access, HANDLE* handle) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
  return OpenPrinterW(const_cast<LPWSTR>(object.c_str()), handle, &defaults);
}

}  // namespace

// Without a chosen access the channel asks to administer the server, and takes what anyone
// may have when the caller is not the administrator.
XcvSession::XcvSession(const hcy::WideString& object, std::optional<ACCESS_MASK> granted) {
  BOOL opened = granted ? OpenWith(object, *granted, &handle_) : OpenWith(object, SERVER_ACCESS_ADMINISTER, &handle_);
  if (!opened && !granted && GetLastError() == ERROR_ACCESS_DENIED) {
    opened = OpenWith(object, SERVER_ACCESS_ENUMERATE, &handle_);
  }
  if (!opened) {
    DWORD error = GetLastError();
    handle_ = nullptr;
    throw CommandError("cannot open the configuration channel \"" + hcy::Narrow(object) +
                       "\": " + Win32ErrorText(error));
  }
}

XcvSession::~XcvSession() {
  if (handle_) ClosePrinter(handle_);
}

XcvReply XcvSession::Send(const hcy::WideString& command, const std::vector<BYTE>& input, DWORD outputSize) {
  XcvReply reply;
  reply.output.assign(outputSize, 0);
  std::vector<BYTE> in = input;
  if (!XcvDataW(handle_, command.c_str(), in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                reply.output.empty() ? nullptr : reply.output.data(), outputSize, &reply.needed, &reply.status)) {
    throw CommandError("cannot send \"" + hcy::Narrow(command) +
                       "\" over the configuration channel: " + Win32ErrorText(GetLastError()));
  }
  return reply;
}

std::vector<BYTE> XcvText(const hcy::WideString& text) {
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR), 0);
  memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
  return bytes;
}

}  // namespace hcy::cli
