// registry_writer ROOT PREFIX COUNT ACK_FD: stores COUNT pairs of registry values in the
// machine root ROOT (see registry_writes.h) and, after both values of a pair were stored,
// writes one byte to ACK_FD: the acknowledgement the test counts. Exits 1 on the first
// failed write. The test kills it at a random moment.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/platform_test.h"
#include "tests/stress/registry_writes.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: registry_writer ROOT PREFIX COUNT ACK_FD\n");
    return 2;
  }
  if (!PlatformSetMachineRoot(argv[1])) return 1;
  const std::string prefix = argv[2];
  const unsigned count = static_cast<unsigned>(strtoul(argv[3], nullptr, 10));
  const int ack = atoi(argv[4]);
  HKEY ports = nullptr;
  HKEY data = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, hcy::test::kStressPortsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &ports,
                      nullptr) != ERROR_SUCCESS ||
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, hcy::test::kStressDataKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &data,
                      nullptr) != ERROR_SUCCESS) {
    return 1;
  }
  const WCHAR empty[] = u"";
  for (unsigned number = 0; number < count; ++number) {
    std::vector<BYTE> bytes = hcy::test::WriteData(number);
    if (RegSetValueExW(data, hcy::test::WriteName(prefix, number).c_str(), 0, REG_BINARY, bytes.data(),
                       static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS ||
        RegSetValueExW(ports, hcy::test::WritePortName(prefix, number).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(empty), sizeof empty) != ERROR_SUCCESS) {
      return 1;
    }
    if (write(ack, "w", 1) != 1) return 1;
  }
  return 0;
}
