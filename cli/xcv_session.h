// A configuration handle of the spooler's configuration channel, held for one command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"

namespace hcy::cli {

struct XcvReply {
  DWORD status = 0;          // the command's Win32 result code
  DWORD needed = 0;          // the output bytes the command reported needing
  std::vector<BYTE> output;  // the whole output buffer as the command left it
};

class XcvSession {
 public:
  // Opens `object` (",XcvMonitor <monitor>" or ",XcvPort <port>"). `granted` is the
  // access to ask for; nullopt takes the caller's own (administrator rights for root).
  // CommandError when the spooler refuses.
  XcvSession(const hcy::WideString& object, std::optional<ACCESS_MASK> granted);
  ~XcvSession();
  XcvSession(const XcvSession&) = delete;
  XcvSession& operator=(const XcvSession&) = delete;

  // Sends `command` with `input` (null when empty) and an output buffer of `outputSize`
  // bytes (null when 0). CommandError when the channel itself fails.
  XcvReply Send(const hcy::WideString& command, const std::vector<BYTE>& input, DWORD outputSize);

 private:
  HANDLE handle_ = nullptr;
};

// `text` as the channel carries names: UTF-16 with its terminator.
std::vector<BYTE> XcvText(const hcy::WideString& text);

}  // namespace hcy::cli
