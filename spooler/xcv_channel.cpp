// The configuration channel: OpenPrinterW of ",XcvMonitor ..." and ",XcvPort ...", XcvDataW
// and ClosePrinter of such a handle, over a monitor's XcvOpenPort, XcvDataPort and
// XcvClosePort.
//
// A configuration handle is an entry of this file's handle table, valid from its open to
// its close. Its values are never reused and never point anywhere, and they differ from
// printer handles and platform handles, so a handle of another kind, a stale or a foreign
// one is refused with ERROR_INVALID_HANDLE. Each call holds the spooler's lock across the
// monitor's operation, so the monitor stays loaded meanwhile; the monitor may call back
// into the spooler on the same thread (the lock is recursive).
#include <stdint.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/platform_cxx.h"
#include "spooler/caller_rights.h"
#include "spooler/host_threads.h"
#include "spooler/job_engine.h"
#include "spooler/jobs.h"
#include "spooler/local_ports.h"
#include "spooler/port_handles.h"
#include "spooler/server_names.h"
#include "spooler/spooler.h"
#include "spooler/xcv_lookup.h"

namespace hcy::spooler {
namespace {

constexpr WCHAR kMonitorKeyword[] = HCY_TEXT("XcvMonitor ");
constexpr WCHAR kPortKeyword[] = HCY_TEXT("XcvPort ");
constexpr WCHAR kDeletePortCommand[] = HCY_TEXT("DeletePort");

// "XC" in the top bytes; a 32-bit build starts at 0xC0580000, between the platform's
// handles (below 0x80000000) and the printer handles.
constexpr uintptr_t kFirstXcvHandle =
    sizeof(uintptr_t) == 8 ? static_cast<uintptr_t>(0x5843000000000000ull) : uintptr_t{0xC0580000u};
constexpr uintptr_t kXcvHandleStep = 8;

// The server's rights that the generic rights stand for.
constexpr ACCESS_MASK kStandardRightsRequired = 0x000F0000u;
constexpr ACCESS_MASK kServerRead = READ_CONTROL | SERVER_ACCESS_ENUMERATE;
constexpr ACCESS_MASK kServerWrite = READ_CONTROL | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE;
constexpr ACCESS_MASK kServerExecute = READ_CONTROL | SERVER_ACCESS_ENUMERATE;
constexpr ACCESS_MASK kServerAllAccess = kStandardRightsRequired | SERVER_ACCESS_ADMINISTER | SERVER_ACCESS_ENUMERATE;

struct XcvChannel {
  const MONITOR2* table = nullptr;
  HANDLE monitor = nullptr;     // the monitor handle of the slot that opened it
  HANDLE monitorXcv = nullptr;  // what the monitor's XcvOpenPort gave
};

struct Channels {
  hcy::spooler::Mutex lock;
  std::map<uintptr_t, XcvChannel> open;
  uintptr_t next = kFirstXcvHandle;
};

Channels& OpenChannels() {
  static Channels* channels = new Channels();
  return *channels;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The port name a "DeletePort" command carries: UTF-16 text, terminated within the input.
bool DeletedPortName(PBYTE input, DWORD inputSize, hcy::WideString* port) {
  if (!input) return false;
  const WCHAR* text = reinterpret_cast<const WCHAR*>(input);
  DWORD chars = inputSize / static_cast<DWORD>(sizeof(WCHAR));
  for (DWORD i = 0; i < chars; ++i) {
    if (text[i] == HCY_TEXT('\0')) {
      port->assign(text, i);
      return true;
    }
  }
  return false;
}

// What an object name asks for.
struct XcvTarget {
  hcy::WideView server;  // the part before the comma
  bool isPort = false;
  hcy::WideString name;  // monitor or port name
};

bool StartsWith(hcy::WideView text, hcy::WideView prefix) { return text.substr(0, prefix.size()) == prefix; }

// False for a name that asks for no configuration handle.
bool ParseObject(hcy::WideView object, XcvTarget* target) {
  size_t comma = object.find(HCY_TEXT(','));
  if (comma == hcy::WideView::npos) return false;
  target->server = object.substr(0, comma);
  hcy::WideView request = object.substr(comma + 1);
  hcy::WideView monitorKeyword(kMonitorKeyword);
  hcy::WideView portKeyword(kPortKeyword);
  if (StartsWith(request, monitorKeyword)) {
    target->name = request.substr(monitorKeyword.size());
  } else if (StartsWith(request, portKeyword)) {
    target->isPort = true;
    target->name = request.substr(portKeyword.size());
  } else {
    return false;
  }
  return true;
}

// The access a configuration handle is granted for `desired`.
ACCESS_MASK GrantedFor(ACCESS_MASK desired) {
  ACCESS_MASK granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (desired & GENERIC_READ) granted |= kServerRead;
  if (desired & GENERIC_WRITE) granted |= kServerWrite;
  if (desired & GENERIC_EXECUTE) granted |= kServerExecute;
  if (desired & GENERIC_ALL) granted |= kServerAllAccess;
  return granted != 0 ? granted : SERVER_ACCESS_ENUMERATE;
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

// The open channel behind `handle`.
bool FindChannel(HANDLE handle, XcvChannel* channel) {
  Channels& channels = OpenChannels();
  std::lock_guard<hcy::spooler::Mutex> guard(channels.lock);
  auto it = channels.open.find(reinterpret_cast<uintptr_t>(handle));
  if (it == channels.open.end()) return false;
  *channel = it->second;
  return true;
}

// The monitor's XcvOpenPort on `slot`, which has the channel. Callers hold the spooler's
// lock.
BOOL OpenChannel(MonitorSlot* slot, LPCWSTR monitorObject, ACCESS_MASK granted, XcvChannel* channel) {
  const MONITOR2* table = slot->table;
  if (!table->pfnXcvOpenPort || !table->pfnXcvDataPort || !table->pfnXcvClosePort) return Fail(ERROR_NOT_SUPPORTED);
  channel->table = table;
  channel->monitor = slot->handle;
  SetLastError(ERROR_SUCCESS);
  if (!table->pfnXcvOpenPort(slot->handle, monitorObject, granted, &channel->monitorXcv)) {
    DWORD error = GetLastError();
    return Fail(error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_GEN_FAILURE));
  }
  return TRUE;
}

// The monitor's XcvDataPort. The host's own open handle would keep the monitor from
// deleting the port: before "DeletePort" it is closed, and opened again when the monitor
// keeps the port after all. Callers hold the spooler's lock.
DWORD RunCommand(const XcvChannel& channel, LPCWSTR name, PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                 PDWORD needed) {
  hcy::WideString deleted;
  bool closed = false;
  const EngineMonitor owner{channel.table, channel.monitor};
  if (hcy::WideView(name) == kDeletePortCommand && DeletedPortName(input, inputSize, &deleted)) {
    closed = ClosePortHandleForDelete(deleted, owner);
  }
  DWORD status = channel.table->pfnXcvDataPort(channel.monitorXcv, name, input, inputSize, output, outputSize, needed);
  if (closed && status != ERROR_SUCCESS) OpenPortHandle(deleted, owner);
  return status;
}

}  // namespace

bool IsXcvObjectName(LPCWSTR name) {
  XcvTarget target;
  return name && ParseObject(name, &target);
}

BOOL OpenXcvHandle(LPCWSTR name, const PRINTER_DEFAULTSW* defaults, HANDLE* handle) {
  if (!name || !handle) return Fail(ERROR_INVALID_PARAMETER);
  *handle = nullptr;
  XcvTarget target;
  if (!ParseObject(name, &target)) return Fail(ERROR_INVALID_PRINTER_NAME);
  if (!IsThisServer(target.server.data(), target.server.size())) return Fail(ERROR_INVALID_NAME);
  ACCESS_MASK granted = GrantedFor(defaults ? defaults->DesiredAccess : 0);

  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return Fail(kErrorServiceNotActive);
  if ((granted & SERVER_ACCESS_ADMINISTER) && !CallerIsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  if (target.name.empty()) return Fail(ERROR_INVALID_PRINTER_NAME);
  bool local = target.isPort ? IsLocalPort(target.name.c_str())
                             : lstrcmpiW(target.name.c_str(), SPOOLER_LOCAL_PORT_MONITOR) == 0;
  if (local) return Fail(ERROR_NOT_SUPPORTED);
  MonitorSlot* slot = target.isPort ? FindPortMonitor(target.name.c_str()) : FindHeldMonitor(target.name.c_str());
  if (!slot) return Fail(ERROR_INVALID_PRINTER_NAME);
  // A handle on the monitor itself names no object; one on a port names the port.
  XcvChannel channel;
  if (!OpenChannel(slot, target.isPort ? target.name.c_str() : HCY_TEXT(""), granted, &channel)) return FALSE;

  Channels& channels = OpenChannels();
  std::lock_guard<hcy::spooler::Mutex> channelsGuard(channels.lock);
  uintptr_t value = channels.next;
  channels.next += kXcvHandleStep;
  channels.open.emplace(value, channel);
  *handle = reinterpret_cast<HANDLE>(value);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

bool IsXcvHandle(HANDLE handle) {
  XcvChannel channel;
  return FindChannel(handle, &channel);
}

BOOL CloseXcvHandle(HANDLE handle) {
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  XcvChannel channel;
  {
    Channels& channels = OpenChannels();
    std::lock_guard<hcy::spooler::Mutex> channelsGuard(channels.lock);
    auto it = channels.open.find(reinterpret_cast<uintptr_t>(handle));
    if (it == channels.open.end()) return Fail(ERROR_INVALID_HANDLE);
    channel = it->second;
    channels.open.erase(it);
  }
  if (!MonitorStillHeld(channel)) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return channel.table->pfnXcvClosePort(channel.monitorXcv);
}

BOOL SendMonitorCommand(MonitorSlot* slot, LPCWSTR command, PBYTE input, DWORD inputSize, ACCESS_MASK granted,
                        DWORD* status) {
  XcvChannel channel;
  if (!OpenChannel(slot, HCY_TEXT(""), granted, &channel)) return FALSE;
  DWORD needed = 0;
  *status = RunCommand(channel, command, input, inputSize, nullptr, 0, &needed);
  channel.table->pfnXcvClosePort(channel.monitorXcv);
  return TRUE;
}

}  // namespace hcy::spooler

using namespace hcy::spooler;

extern "C" BOOL WINAPI XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
                                DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) {
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  XcvChannel channel;
  if (!FindChannel(hXcv, &channel) || !MonitorStillHeld(channel)) return Fail(ERROR_INVALID_HANDLE);
  // Windows refuses the null pointers in its RPC layer; here they are an invalid parameter.
  if (!pszDataName || !pcbOutputNeeded || !pdwStatus) return Fail(ERROR_INVALID_PARAMETER);
  *pdwStatus = RunCommand(channel, pszDataName, pInputData, cbInputData, pOutputData, cbOutputData, pcbOutputNeeded);
  return TRUE;
}
