// EnumPortsW: the ports of every held monitor, then the spooler's own local ports, in one
// buffer laid out as a monitor lays out its own: the records from the start of the buffer,
// the strings packed downwards from its end, so that at the exact size records and strings
// meet without a gap.
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/local_ports.h"
#include "spooler/server_names.h"
#include "spooler/spooler.h"
#include "spooler/spooler_state.h"

namespace hcy::spooler {
namespace {

// winspool's answer to a null buffer with a non-zero size.
constexpr DWORD kErrorInvalidUserBuffer = 1784;
// How often the sizing call is repeated when a monitor's ports grow between it and the
// fetch.
constexpr int kFetchAttempts = 4;

// One port as a monitor reported it; an absent string was a null pointer.
struct PortRecord {
  std::optional<hcy::WideString> name;
  std::optional<hcy::WideString> monitorName;
  std::optional<hcy::WideString> description;
  DWORD type = 0;
  DWORD reserved = 0;
};

size_t RecordSize(DWORD level) { return level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W); }

// Reads a string a monitor's record points to; it must lie, terminated, inside the
// monitor's buffer.
bool ReadString(LPCWSTR text, const BYTE* begin, const BYTE* end, std::optional<hcy::WideString>* out) {
  if (!text) {
    out->reset();
    return true;
  }
  const BYTE* at = reinterpret_cast<const BYTE*>(text);
  if (at < begin || at >= end) return false;
  hcy::WideString value;
  for (; at + sizeof(WCHAR) <= end; at += sizeof(WCHAR)) {
    WCHAR c;
    memcpy(&c, at, sizeof c);
    if (c == HCY_TEXT('\0')) {
      *out = std::move(value);
      return true;
    }
    value.push_back(c);
  }
  return false;
}

bool ReadRecords(DWORD level, const std::vector<BYTE>& buffer, DWORD count, std::vector<PortRecord>* out) {
  const BYTE* begin = buffer.data();
  const BYTE* end = begin + buffer.size();
  if (count > buffer.size() / RecordSize(level)) return false;
  for (DWORD i = 0; i < count; ++i) {
    PortRecord record;
    const BYTE* at = begin + i * RecordSize(level);
    if (level == 1) {
      PORT_INFO_1W info;
      memcpy(&info, at, sizeof info);
      if (!ReadString(info.pName, begin, end, &record.name)) return false;
    } else {
      PORT_INFO_2W info;
      memcpy(&info, at, sizeof info);
      if (!ReadString(info.pPortName, begin, end, &record.name) ||
          !ReadString(info.pMonitorName, begin, end, &record.monitorName) ||
          !ReadString(info.pDescription, begin, end, &record.description)) {
        return false;
      }
      record.type = info.fPortType;
      record.reserved = info.Reserved;
    }
    out->push_back(std::move(record));
  }
  return true;
}

// Appends the ports of one monitor, asking for the size first and fetching into a
// buffer of that size. Returns 0 or the monitor's error.
DWORD CollectPorts(const MONITOR2* table, HANDLE monitor, LPWSTR pName, DWORD level, std::vector<PortRecord>* out) {
  if (!table->pfnEnumPorts) return ERROR_SUCCESS;
  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    DWORD needed = 0;
    DWORD returned = 0;
    if (!table->pfnEnumPorts(monitor, pName, level, nullptr, 0, &needed, &returned)) {
      DWORD error = GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    } else if (needed == 0) {
      return ERROR_SUCCESS;
    }
    std::vector<BYTE> buffer(needed);
    returned = 0;
    if (!table->pfnEnumPorts(monitor, pName, level, buffer.data(), needed, &needed, &returned)) {
      DWORD error = GetLastError();
      if (error == ERROR_INSUFFICIENT_BUFFER) continue;  // its ports grew in between
      return error;
    }
    if (!ReadRecords(level, buffer, returned, out)) return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

void AppendLocalPorts(std::vector<PortRecord>* out) {
  for (const LocalPort& port : kLocalPorts) {
    PortRecord record;
    record.name = port.name;
    record.monitorName = SPOOLER_LOCAL_PORT_MONITOR;
    record.description = kLocalPortDescription;
    record.type = port.type;
    out->push_back(std::move(record));
  }
}

size_t StringBytes(const std::optional<hcy::WideString>& text) { return text ? (text->size() + 1) * sizeof(WCHAR) : 0; }

size_t BytesNeeded(DWORD level, const std::vector<PortRecord>& records) {
  size_t total = 0;
  for (const auto& record : records) {
    total += RecordSize(level) + StringBytes(record.name);
    if (level == 2) total += StringBytes(record.monitorName) + StringBytes(record.description);
  }
  return total;
}

// Copies one string just below `*end`, moves `*end` down to it and returns its address;
// an absent string takes no room and gives null.
LPWSTR PlaceString(const std::optional<hcy::WideString>& text, BYTE** end) {
  if (!text) return nullptr;
  *end -= StringBytes(text);
  memcpy(*end, text->c_str(), StringBytes(text));
  return reinterpret_cast<LPWSTR>(*end);
}

void LayOut(DWORD level, const std::vector<PortRecord>& records, BYTE* buffer, DWORD size) {
  BYTE* cursor = buffer;
  BYTE* end = buffer + size;
  for (const auto& record : records) {
    if (level == 1) {
      PORT_INFO_1W info{};
      info.pName = PlaceString(record.name, &end);
      memcpy(cursor, &info, sizeof info);
    } else {
      PORT_INFO_2W info{};
      info.pPortName = PlaceString(record.name, &end);
      info.pMonitorName = PlaceString(record.monitorName, &end);
      info.pDescription = PlaceString(record.description, &end);
      info.fPortType = record.type;
      info.Reserved = record.reserved;
      memcpy(cursor, &info, sizeof info);
    }
    cursor += RecordSize(level);
  }
}

}  // namespace

DWORD ListMonitorPorts(const MONITOR2* table, HANDLE monitor, std::vector<hcy::WideString>* ports) {
  std::vector<PortRecord> records;
  DWORD error = CollectPorts(table, monitor, nullptr, 1, &records);
  if (error != ERROR_SUCCESS) return error;
  for (auto& record : records) {
    if (record.name) ports->push_back(std::move(*record.name));
  }
  return ERROR_SUCCESS;
}

}  // namespace hcy::spooler

// pName names the server: this machine (null, empty or one of its names), else
// ERROR_INVALID_NAME. The monitors receive it as given. Without the host running the
// spooler's own ports are still listed: a monitor's unit may ask before any host starts.
extern "C" BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                                  LPDWORD pcReturned) {
  using namespace hcy::spooler;
  if (!IsThisServer(pName)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (Level != 1 && Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  // Windows fails a null count pointer in its RPC layer (RPC_X_NULL_REF_POINTER); here the
  // call reports an invalid parameter instead.
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!pPorts && cbBuf != 0) {
    SetLastError(kErrorInvalidUserBuffer);
    return FALSE;
  }

  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  std::vector<PortRecord> records;
  for (const auto& slot : state.monitors) {
    if (!slot.table) continue;
    DWORD error = CollectPorts(slot.table, slot.handle, pName, Level, &records);
    if (error != ERROR_SUCCESS) {
      SetLastError(error);
      return FALSE;
    }
  }
  AppendLocalPorts(&records);

  size_t needed = BytesNeeded(Level, records);
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *pcbNeeded = static_cast<DWORD>(needed);
  // Too small: like the monitors, the count is left as the caller had it and the buffer
  // is not touched.
  if (needed > cbBuf) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  LayOut(Level, records, pPorts, cbBuf);
  *pcReturned = static_cast<DWORD>(records.size());
  return TRUE;
}
