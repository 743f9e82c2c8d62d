// The spooler's own ports (SPOOLER_LOCAL_PORT_MONITOR): what EnumPortsW lists for them.
#pragma once

#include "platform/platform.h"

namespace hcy::spooler {

struct LocalPort {
  const WCHAR* name;
  DWORD type;  // PORT_TYPE_* bits
};

// LPT1:, COM1:, FILE:, in the order EnumPortsW lists them.
extern const LocalPort kLocalPorts[3];

constexpr WCHAR kLocalPortDescription[] = HCY_TEXT("Local Port");

// Whether `name` is one of them, compared without regard to case.
bool IsLocalPort(LPCWSTR name);

}  // namespace hcy::spooler
