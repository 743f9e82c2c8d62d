/*
 * The fixed table of local ports and a linear name lookup over it.
 */
#include "spooler/local_ports.h"

namespace hcy::spooler {

const LocalPort kLocalPorts[3] = {
    {HCY_TEXT("LPT1:"), PORT_TYPE_WRITE | PORT_TYPE_READ},
    {HCY_TEXT("COM1:"), PORT_TYPE_WRITE | PORT_TYPE_READ},
    {HCY_TEXT("FILE:"), PORT_TYPE_WRITE},
};

bool IsLocalPort(LPCWSTR name) {
  if (!name) return false;
  for (const LocalPort& port : kLocalPorts) {
    // The whole name must match, colon included: "lpt1:" is found, "LPT1" is not.
    if (lstrcmpiW(port.name, name) == 0) return true;
  }
  return false;
}

}  // namespace hcy::spooler
