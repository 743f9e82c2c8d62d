// Which monitor owns which port, as the monitors list their ports at level 1. The
// monitors are asked without the cache's lock held, so a monitor that is slow to list its
// ports holds up no other port. They are asked without the spooler's lock too: SpoolerStop
// holds it while it waits for the workers that ask. A monitor left out by a reset may be
// unloaded once ResetPortOwners has returned, so the reset waits for the listings still
// asking the monitors of before.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/job_engine.h"
#include "spooler/spooler_state.h"

namespace hcy::spooler {
namespace {

struct PortOwners {
  hcy::spooler::Mutex lock;
  std::vector<EngineMonitor> monitors;
  std::vector<std::pair<hcy::WideString, EngineMonitor>> ports;
  unsigned generation = 0;                 // changes with every reset; a refresh for an older one is dropped
  std::multiset<unsigned> listing;         // the generation of every listing going on now
  hcy::spooler::ConditionVariable listed;  // a listing has ended
};

PortOwners& Owners() {
  static PortOwners* owners = new PortOwners();
  return *owners;
}

bool FindIn(const std::vector<std::pair<hcy::WideString, EngineMonitor>>& ports, const hcy::WideString& port,
            EngineMonitor* owner) {
  for (const auto& [name, monitor] : ports) {
    if (lstrcmpiW(name.c_str(), port.c_str()) == 0) {
      *owner = monitor;
      return true;
    }
  }
  return false;
}

}  // namespace

bool FindPortOwner(const hcy::WideString& port, EngineMonitor* owner) {
  auto& owners = Owners();
  std::vector<EngineMonitor> monitors;
  unsigned generation = 0;
  {
    std::lock_guard<hcy::spooler::Mutex> guard(owners.lock);
    if (FindIn(owners.ports, port, owner)) return true;
    monitors = owners.monitors;
    generation = owners.generation;
    owners.listing.insert(generation);
  }
  // A monitor whose listing fails keeps none of its ports; the others still count.
  std::vector<std::pair<hcy::WideString, EngineMonitor>> listed;
  for (const auto& monitor : monitors) {
    std::vector<hcy::WideString> names;
    if (ListMonitorPorts(monitor.table, monitor.handle, &names) != ERROR_SUCCESS) continue;
    for (auto& name : names) listed.emplace_back(std::move(name), monitor);
  }
  bool found = FindIn(listed, port, owner);
  {
    std::lock_guard<hcy::spooler::Mutex> guard(owners.lock);
    owners.listing.erase(owners.listing.find(generation));
    if (owners.generation == generation) owners.ports = std::move(listed);
  }
  owners.listed.notify_all();
  return found;
}

void ResetPortOwners(std::vector<EngineMonitor> monitors) {
  auto& owners = Owners();
  std::unique_lock<hcy::spooler::Mutex> guard(owners.lock);
  owners.monitors = std::move(monitors);
  owners.ports.clear();
  unsigned generation = ++owners.generation;
  // Listings begun from now on ask only the new monitors.
  owners.listed.wait(guard, [&] { return owners.listing.empty() || *owners.listing.begin() == generation; });
}

}  // namespace hcy::spooler
