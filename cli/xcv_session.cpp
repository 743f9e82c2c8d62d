#include "cli/xcv_session.h"

#include <string.h>

#include "cli/error_text.h"
#include "cli/options.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace hcy::cli {

XcvSession::XcvSession(const std::u16string& object, std::optional<ACCESS_MASK> granted) {
  ACCESS_MASK access = granted.value_or(0);
  if (!SpoolerXcvOpen(object.c_str(), granted ? &access : nullptr, &handle_)) {
    DWORD error = GetLastError();
    handle_ = nullptr;
    throw CommandError("cannot open the configuration channel \"" + hcy::Narrow(object) + "\": " +
                       Win32ErrorText(error));
  }
}

XcvSession::~XcvSession() {
  if (handle_) SpoolerXcvClose(handle_);
}

XcvReply XcvSession::Send(const std::u16string& command, const std::vector<BYTE>& input, DWORD outputSize) {
  XcvReply reply;
  reply.output.assign(outputSize, 0);
  std::vector<BYTE> in = input;
  if (!SpoolerXcvData(handle_, command.c_str(), in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                      reply.output.empty() ? nullptr : reply.output.data(), outputSize, &reply.needed,
                      &reply.status)) {
    throw CommandError("cannot send \"" + hcy::Narrow(command) + "\" over the configuration channel: " +
                       Win32ErrorText(GetLastError()));
  }
  return reply;
}

std::vector<BYTE> XcvText(const std::u16string& text) {
  std::vector<BYTE> bytes((text.size() + 1) * sizeof(char16_t), 0);
  memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
  return bytes;
}

}  // namespace hcy::cli
