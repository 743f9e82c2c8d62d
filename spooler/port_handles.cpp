#include "spooler/port_handles.h"

#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/printers.h"
#include "spooler/spooler.h"
#include "spooler/spooler_state.h"

namespace hcy::spooler {
namespace {

struct HeldPort {
  hcy::WideString port;
  EngineMonitor owner;
  HANDLE handle = nullptr;
  bool inJob = false;          // a job is using the handle
  bool closeAfterJob = false;  // close it when that job ends, unless a printer uses the port then
  bool retired = false;        // the host stopped: never handed out again
};

struct PortHandles {
  hcy::spooler::Mutex lock;  // held across every OpenPort and ClosePort
  std::vector<HeldPort> ports;
};

PortHandles& Table() {
  // Never destroyed: a worker let go by a stop may still release its port.
  static PortHandles* table = new PortHandles();
  return *table;
}

// The live entry for `port`, or the end. Call with the table's lock held.
std::vector<HeldPort>::iterator FindLocked(PortHandles& table, const hcy::WideString& port) {
  for (auto it = table.ports.begin(); it != table.ports.end(); ++it) {
    if (!it->retired && lstrcmpiW(it->port.c_str(), port.c_str()) == 0) return it;
  }
  return table.ports.end();
}

// OpenPort as the spooler itself. The thread's impersonation, if any, is taken up again.
BOOL OpenAsSpooler(const hcy::WideString& port, const EngineMonitor& owner, HANDLE* handle, DWORD* error) {
  HANDLE client = RevertToPrinterSelf();
  if (!client) {
    *error = GetLastError();
    return FALSE;
  }
  hcy::WideString name = port;
  *handle = nullptr;
  SetLastError(ERROR_SUCCESS);
  BOOL opened = owner.table->pfnOpenPort(owner.handle, name.data(), handle);
  *error = opened ? ERROR_SUCCESS : GetLastError();
  ImpersonatePrinterClient(client);
  return opened;
}

BOOL CloseAsSpooler(const HeldPort& held) {
  HANDLE client = RevertToPrinterSelf();
  BOOL closed = held.owner.table->pfnClosePort(held.handle);
  if (client) ImpersonatePrinterClient(client);
  return closed;
}

// Opens `port` into a new entry. Call with the table's lock held.
bool OpenLocked(PortHandles& table, const hcy::WideString& port, const EngineMonitor& owner, DWORD* error) {
  HANDLE handle = nullptr;
  if (!OpenAsSpooler(port, owner, &handle, error)) return false;
  HeldPort held;
  held.port = port;
  held.owner = owner;
  held.handle = handle;
  table.ports.push_back(std::move(held));
  return true;
}

}  // namespace

bool AcquirePortHandle(const hcy::WideString& port, const EngineMonitor& owner, PortAcquisition* acquisition) {
  auto& table = Table();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  auto it = FindLocked(table, port);
  if (it == table.ports.end()) {
    acquisition->opened = true;
    DWORD error = ERROR_SUCCESS;
    acquisition->openResult = OpenLocked(table, port, owner, &error) ? TRUE : FALSE;
    acquisition->openError = error;
    if (!acquisition->openResult) return false;
    it = table.ports.end() - 1;
  }
  it->inJob = true;
  acquisition->handle = it->handle;
  return true;
}

bool ReleasePortHandle(const hcy::WideString& port, HANDLE handle, BOOL* closeResult) {
  // Whether a printer uses the port is read before the lock is taken: it reads the registry.
  bool used = PortHasPrinter(port);
  auto& table = Table();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  for (auto it = table.ports.begin(); it != table.ports.end(); ++it) {
    if (!it->inJob || it->handle != handle || lstrcmpiW(it->port.c_str(), port.c_str()) != 0) continue;
    it->inJob = false;
    bool close = it->retired || (it->closeAfterJob && !used);
    it->closeAfterJob = false;
    if (!close) return false;
    *closeResult = CloseAsSpooler(*it);
    table.ports.erase(it);
    return true;
  }
  return false;
}

void OpenPortHandle(const hcy::WideString& port, const EngineMonitor& owner) {
  auto& table = Table();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  auto it = FindLocked(table, port);
  if (it != table.ports.end()) {
    it->closeAfterJob = false;
    return;
  }
  DWORD ignored = ERROR_SUCCESS;
  OpenLocked(table, port, owner, &ignored);
}

void ClosePortHandle(const hcy::WideString& port) {
  if (PortHasPrinter(port)) return;
  auto& table = Table();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  auto it = FindLocked(table, port);
  if (it == table.ports.end()) return;
  if (it->inJob) {
    it->closeAfterJob = true;
    return;
  }
  CloseAsSpooler(*it);
  table.ports.erase(it);
}

bool ClosePortHandleForDelete(const hcy::WideString& port, const EngineMonitor& owner) {
  auto& table = Table();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  auto it = FindLocked(table, port);
  if (it == table.ports.end() || it->inJob) return false;
  if (it->owner.table != owner.table || it->owner.handle != owner.handle) return false;
  CloseAsSpooler(*it);
  table.ports.erase(it);
  return true;
}

void OpenPortForPrinter(const hcy::WideString& port) {
  // The spooler's lock keeps the owner loaded until its open has been recorded, and a stop
  // closes what was recorded.
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return;
  EngineMonitor owner;
  if (!FindPortOwner(port, &owner) || !owner.table->pfnOpenPort || !owner.table->pfnClosePort) return;
  OpenPortHandle(port, owner);
}

bool PortHandleOpen(const hcy::WideString& port) {
  auto& table = Table();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  return FindLocked(table, port) != table.ports.end();
}

void CloseAllPortHandles() {
  auto& table = Table();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  for (auto it = table.ports.begin(); it != table.ports.end();) {
    if (it->inJob) {
      it->retired = true;
      ++it;
      continue;
    }
    if (!it->retired) CloseAsSpooler(*it);
    it = table.ports.erase(it);
  }
}

}  // namespace hcy::spooler
