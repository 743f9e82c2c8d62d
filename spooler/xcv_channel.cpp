// The configuration channel: SpoolerXcvOpen, SpoolerXcvData and SpoolerXcvClose over a
// monitor's XcvOpenPort, XcvDataPort and XcvClosePort.
//
// A spooler handle is a record of this file, valid while it is in the set of open
// channels. Each call holds the spooler's lock across the monitor's operation, so the
// monitor stays loaded meanwhile; the monitor may call back into the spooler on the same
// thread (the lock is recursive).
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "spooler/jobs.h"
#include "spooler/job_engine.h"
#include "spooler/local_ports.h"
#include "spooler/port_handles.h"
#include "spooler/spooler.h"
#include "spooler/xcv_lookup.h"

namespace hcy::spooler {
namespace {

constexpr char16_t kMonitorKeyword[] = u"XcvMonitor ";
constexpr char16_t kPortKeyword[] = u"XcvPort ";

struct XcvChannel {
  const MONITOR2* table = nullptr;
  HANDLE monitor = nullptr;     // the monitor handle of the slot that opened it
  HANDLE monitorXcv = nullptr;  // what the monitor's XcvOpenPort gave
};

struct Channels {
  std::mutex lock;
  std::unordered_set<XcvChannel*> open;
};

Channels& OpenChannels() {
  static Channels* channels = new Channels();
  return *channels;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

constexpr char16_t kDeletePortCommand[] = u"DeletePort";

// The port name a "DeletePort" command carries: UTF-16 text, terminated within the input.
bool DeletedPortName(PBYTE input, DWORD inputSize, std::u16string* port) {
  if (!input) return false;
  const WCHAR* text = reinterpret_cast<const WCHAR*>(input);
  DWORD chars = inputSize / static_cast<DWORD>(sizeof(WCHAR));
  for (DWORD i = 0; i < chars; ++i) {
    if (text[i] == u'\0') {
      port->assign(text, i);
      return true;
    }
  }
  return false;
}

// What an object name asks for.
struct XcvTarget {
  bool isPort = false;
  std::u16string name;  // monitor or port name
};

bool ParseObject(std::u16string_view object, XcvTarget* target) {
  size_t comma = object.find(u',');
  if (comma == std::u16string_view::npos) return false;
  std::u16string_view request = object.substr(comma + 1);
  std::u16string_view monitorKeyword(kMonitorKeyword);
  std::u16string_view portKeyword(kPortKeyword);
  if (request.substr(0, monitorKeyword.size()) == monitorKeyword) {
    target->name = request.substr(monitorKeyword.size());
  } else if (request.substr(0, portKeyword.size()) == portKeyword) {
    target->isPort = true;
    target->name = request.substr(portKeyword.size());
  } else {
    return false;
  }
  return !target->name.empty();
}

// SERVER_ACCESS_ADMINISTER when the calling thread acts as LocalSystem (root).
ACCESS_MASK CallerAccess() {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  }
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> info(bytes);
  bool system = bytes >= sizeof(TOKEN_USER) && GetTokenInformation(token, TokenUser, info.data(), bytes, &bytes) &&
                IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, WinLocalSystemSid);
  CloseHandle(token);
  return system ? SERVER_ACCESS_ADMINISTER : 0;
}

// Whether the monitor that opened `channel` is still the one the spooler holds. Callers
// hold the spooler's lock.
bool MonitorStillHeld(const XcvChannel& channel) {
  if (!State().running) return false;
  for (const MonitorSlot& slot : State().monitors) {
    if (slot.table == channel.table && slot.handle == channel.monitor) return true;
  }
  return false;
}

// The open channel behind `handle`, or null.
XcvChannel* FindChannel(HANDLE handle) {
  Channels& channels = OpenChannels();
  std::lock_guard<std::mutex> guard(channels.lock);
  auto it = channels.open.find(static_cast<XcvChannel*>(handle));
  return it == channels.open.end() ? nullptr : *it;
}

}  // namespace
}  // namespace hcy::spooler

using namespace hcy::spooler;

extern "C" BOOL SpoolerXcvOpen(LPCWSTR object, const ACCESS_MASK* granted, HANDLE* hXcv) {
  if (!object || !hXcv) return Fail(ERROR_INVALID_PARAMETER);
  *hXcv = nullptr;
  XcvTarget target;
  if (!ParseObject(object, &target)) return Fail(ERROR_INVALID_PRINTER_NAME);
  ACCESS_MASK access = granted ? *granted : CallerAccess();

  auto& state = State();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  if (!state.running) return Fail(kErrorServiceNotActive);
  bool local = target.isPort ? IsLocalPort(target.name.c_str())
                             : lstrcmpiW(target.name.c_str(), SPOOLER_LOCAL_PORT_MONITOR) == 0;
  if (local) return Fail(ERROR_NOT_SUPPORTED);
  MonitorSlot* slot = target.isPort ? FindPortMonitor(target.name.c_str()) : FindHeldMonitor(target.name.c_str());
  if (!slot) return Fail(ERROR_INVALID_PRINTER_NAME);
  const MONITOR2* table = slot->table;
  if (!table->pfnXcvOpenPort || !table->pfnXcvDataPort || !table->pfnXcvClosePort) return Fail(ERROR_NOT_SUPPORTED);

  auto channel = std::make_unique<XcvChannel>();
  channel->table = table;
  channel->monitor = slot->handle;
  // A handle on the monitor itself names no object; one on a port names the port.
  LPCWSTR monitorObject = target.isPort ? target.name.c_str() : u"";
  SetLastError(ERROR_SUCCESS);
  if (!table->pfnXcvOpenPort(slot->handle, monitorObject, access, &channel->monitorXcv)) {
    DWORD error = GetLastError();
    return Fail(error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_GEN_FAILURE));
  }
  Channels& channels = OpenChannels();
  std::lock_guard<std::mutex> channelsGuard(channels.lock);
  *hXcv = static_cast<HANDLE>(channel.get());
  channels.open.insert(channel.release());
  return TRUE;
}

extern "C" BOOL SpoolerXcvData(HANDLE hXcv, LPCWSTR name, PBYTE input, DWORD inputSize, PBYTE output,
                               DWORD outputSize, PDWORD needed, PDWORD status) {
  auto& state = State();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  XcvChannel* channel = FindChannel(hXcv);
  if (!channel || !MonitorStillHeld(*channel)) return Fail(ERROR_INVALID_HANDLE);
  if (!name || !status) return Fail(ERROR_INVALID_PARAMETER);
  // The host's own open handle would keep the monitor from deleting the port: it is closed
  // first, and opened again when the monitor keeps the port after all.
  std::u16string deleted;
  bool closed = false;
  const EngineMonitor owner{channel->table, channel->monitor};
  if (std::u16string_view(name) == kDeletePortCommand && DeletedPortName(input, inputSize, &deleted)) {
    closed = ClosePortHandleForDelete(deleted, owner);
  }
  *status = channel->table->pfnXcvDataPort(channel->monitorXcv, name, input, inputSize, output, outputSize, needed);
  if (closed && *status != ERROR_SUCCESS) OpenPortHandle(deleted, owner);
  return TRUE;
}

extern "C" BOOL SpoolerXcvClose(HANDLE hXcv) {
  auto& state = State();
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  std::unique_ptr<XcvChannel> channel;
  {
    Channels& channels = OpenChannels();
    std::lock_guard<std::mutex> channelsGuard(channels.lock);
    auto it = channels.open.find(static_cast<XcvChannel*>(hXcv));
    if (it == channels.open.end()) return Fail(ERROR_INVALID_HANDLE);
    channel.reset(*it);
    channels.open.erase(it);
  }
  if (!MonitorStillHeld(*channel)) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return channel->table->pfnXcvClosePort(channel->monitorXcv);
}
