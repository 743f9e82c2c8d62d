// A port monitor with a configuration channel and AddPortEx, for the channel suite.
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/spooler_xcv/xcv_test_monitor.h"

namespace {

using hcy::test::XcvObservations;

constexpr char16_t kMonitorName[] = u"Xcv Test";
constexpr char16_t kDescription[] = u"Xcv test port";

struct Channel;

// The lock guards both lists. Each instance starts with the same two ports, so ports added to or
// deleted from one do not show in the next.
struct Monitor {
  std::mutex lock;
  std::vector<std::u16string> ports = {u"XCV1:", u"DENY:"};
  std::vector<Channel*> channels;  // open configuration handles, released at Shutdown
};

// An open configuration handle is a pointer to one of these. Its monitor's list tracks it until
// XcvClosePort or Shutdown deletes it.
struct Channel {
  Monitor* monitor;
  std::u16string object;
  ACCESS_MASK access = 0;
};

// Lives as long as the module: destroyed when the spooler unloads it.
XcvObservations& Seen() {
  static XcvObservations seen;
  return seen;
}

// Counts the terminator: "XCV1:" takes (5 + 1) * 2 = 12 bytes.
DWORD Bytes(const std::u16string& text) { return static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)); }

// Moves *end down by the string's size and copies the string there, so strings fill the buffer
// from its back. The caller must have checked that there is room.
LPWSTR Pack(const std::u16string& text, LPBYTE* end) {
  *end -= Bytes(text);
  memcpy(*end, text.c_str(), Bytes(text));
  return reinterpret_cast<LPWSTR>(*end);
}

BOOL WINAPI EnumPorts(HANDLE hMonitor, LPWSTR, DWORD level, LPBYTE ports, DWORD size, LPDWORD needed,
                      LPDWORD returned) {
  auto* monitor = static_cast<Monitor*>(hMonitor);
  std::lock_guard<std::mutex> guard(monitor->lock);
  DWORD total = 0;
  // At level 1 with 8-byte pointers, the two starting ports need 2 * (8 + 12) = 40 bytes.
  for (const auto& port : monitor->ports) {
    total += Bytes(port) + (level == 1 ? static_cast<DWORD>(sizeof(PORT_INFO_1W))
                                       : static_cast<DWORD>(sizeof(PORT_INFO_2W)) + Bytes(kMonitorName) +
                                             Bytes(kDescription));
  }
  *needed = total;
  if (total > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Records grow from the front and strings from the back. The size check above covers both, so
  // they cannot meet.
  LPBYTE end = ports + size;
  for (size_t i = 0; i < monitor->ports.size(); ++i) {
    if (level == 1) {
      PORT_INFO_1W info{Pack(monitor->ports[i], &end)};
      memcpy(ports + i * sizeof info, &info, sizeof info);
    } else {
      // Braces evaluate their items from left to right, so the three Pack calls move end one after
      // another in a fixed order.
      PORT_INFO_2W info{Pack(monitor->ports[i], &end), Pack(kMonitorName, &end), Pack(kDescription, &end),
                        PORT_TYPE_WRITE, 0};
      memcpy(ports + i * sizeof info, &info, sizeof info);
    }
  }
  *returned = static_cast<DWORD>(monitor->ports.size());
  return TRUE;
}

BOOL WINAPI AddPortEx(HANDLE hMonitor, LPWSTR server, DWORD level, LPBYTE buffer, LPWSTR monitorName) {
  auto* monitor = static_cast<Monitor*>(hMonitor);
  LPWSTR port = nullptr;
  if (buffer) memcpy(&port, buffer, sizeof port);
  {
    // Logged before any check, so refused calls are seen too. The block releases this lock before
    // the monitor's is taken; no function here holds both at once.
    std::lock_guard<std::mutex> guard(Seen().lock);
    Seen().addPorts.push_back({server == nullptr, level, port ? port : u"", monitorName ? monitorName : u""});
  }
  if (level != 1 && level != 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(monitor->lock);
  // Appended at the end without looking for a duplicate.
  monitor->ports.emplace_back(port);
  return TRUE;
}

BOOL WINAPI XcvOpenPort(HANDLE hMonitor, LPCWSTR object, ACCESS_MASK access, PHANDLE handle) {
  {
    std::lock_guard<std::mutex> guard(Seen().lock);
    Seen().opens.push_back({object == nullptr, object ? object : u"", access});
  }
  if (object && std::u16string(object) == u"DENY:") {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  auto* monitor = static_cast<Monitor*>(hMonitor);
  auto* channel = new Channel{monitor, object ? object : u"", access};
  {
    std::lock_guard<std::mutex> guard(monitor->lock);
    monitor->channels.push_back(channel);
  }
  *handle = channel;
  return TRUE;
}

// "DeletePort": ERROR_ACCESS_DENIED without SERVER_ACCESS_ADMINISTER, ERROR_BUSY for
// "DENY:", ERROR_FILE_NOT_FOUND for a port it does not list.
DWORD DeletePort(Channel* channel, PBYTE input, DWORD inputSize) {
  if (!(channel->access & SERVER_ACCESS_ADMINISTER)) return ERROR_ACCESS_DENIED;
  if (!input || inputSize < sizeof(WCHAR)) return ERROR_INVALID_PARAMETER;
  std::u16string port(reinterpret_cast<const char16_t*>(input));
  if (port == u"DENY:") return ERROR_BUSY;
  Monitor* monitor = channel->monitor;
  std::lock_guard<std::mutex> guard(monitor->lock);
  for (auto it = monitor->ports.begin(); it != monitor->ports.end(); ++it) {
    if (lstrcmpiW(it->c_str(), port.c_str()) == 0) {
      monitor->ports.erase(it);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

DWORD WINAPI XcvDataPort(HANDLE handle, LPCWSTR name, PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                         PDWORD needed) {
  auto* channel = static_cast<Channel*>(handle);
  {
    std::lock_guard<std::mutex> guard(Seen().lock);
    Seen().commands.emplace_back(name);
  }
  std::u16string command(name);
  std::vector<BYTE> answer;
  if (command == u"Echo") {
    answer.assign(input, input + inputSize);
  } else if (command == u"Access") {
    answer.resize(sizeof(DWORD));
    memcpy(answer.data(), &channel->access, sizeof(DWORD));
  } else if (command == u"Object") {
    answer.resize(Bytes(channel->object));
    memcpy(answer.data(), channel->object.c_str(), answer.size());
  } else if (command == u"DeletePort") {
    // Returns directly: like an unknown command, it has no answer and leaves *needed unwritten.
    return DeletePort(channel, input, inputSize);
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  // The size is reported before the check, so a caller whose buffer is too small learns it:
  // "hello" into 3 bytes gives 5.
  if (needed) *needed = static_cast<DWORD>(answer.size());
  if (outputSize < answer.size()) return ERROR_INSUFFICIENT_BUFFER;
  if (!answer.empty()) memcpy(output, answer.data(), answer.size());
  return ERROR_SUCCESS;
}

BOOL WINAPI XcvClosePort(HANDLE handle) {
  auto* channel = static_cast<Channel*>(handle);
  {
    std::lock_guard<std::mutex> guard(channel->monitor->lock);
    auto& open = channel->monitor->channels;
    for (auto it = open.begin(); it != open.end(); ++it) {
      if (*it == channel) {
        // Taken off the list before the delete below; otherwise Shutdown would delete it a second
        // time.
        open.erase(it);
        break;
      }
    }
  }
  delete channel;
  std::lock_guard<std::mutex> guard(Seen().lock);
  ++Seen().closes;
  return TRUE;
}

// Frees the channels still open, then the monitor. It takes no lock, since the lock goes with the
// monitor, so no other call on this monitor may be running or follow.
VOID WINAPI Shutdown(HANDLE hMonitor) {
  auto* monitor = static_cast<Monitor*>(hMonitor);
  for (Channel* channel : monitor->channels) delete channel;
  delete monitor;
}

// Entries not set here stay null, so the table offers nothing but these six functions.
MONITOR2 MakeTable() {
  MONITOR2 table = {};
  table.cbSize = sizeof table;
  table.pfnEnumPorts = EnumPorts;
  table.pfnAddPortEx = AddPortEx;
  table.pfnXcvOpenPort = XcvOpenPort;
  table.pfnXcvDataPort = XcvDataPort;
  table.pfnXcvClosePort = XcvClosePort;
  table.pfnShutdown = Shutdown;
  return table;
}

const MONITOR2 kTable = MakeTable();

}  // namespace

// Each call makes a new Monitor, which Shutdown frees, while the table and the observations are
// shared by the whole module.
MONITOR_EXPORT LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT, PHANDLE handle) {
  *handle = new Monitor();
  return const_cast<LPMONITOR2>(&kTable);
}

// The pointer is good only while the module is loaded, so a caller keeps its own reference to the
// library.
MONITOR_EXPORT XcvObservations* XcvTestObservations() { return &Seen(); }
