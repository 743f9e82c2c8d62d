#include "spooler/local_ports.h"

namespace hcy::spooler {

const LocalPort kLocalPorts[3] = {
    {u"LPT1:", PORT_TYPE_WRITE | PORT_TYPE_READ},
    {u"COM1:", PORT_TYPE_WRITE | PORT_TYPE_READ},
    {u"FILE:", PORT_TYPE_WRITE},
};

bool IsLocalPort(LPCWSTR name) {
  if (!name) return false;
  for (const LocalPort& port : kLocalPorts) {
    if (lstrcmpiW(port.name, name) == 0) return true;
  }
  return false;
}

}  // namespace hcy::spooler
