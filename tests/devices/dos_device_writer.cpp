// dos_device_writer ROOT NAME COUNT ACK_FD: in the machine root ROOT, defines NAME again
// and again, COUNT times, each time with the next of DosDeviceKillTarget's targets on top
// of its stack, and writes one byte to ACK_FD after each definition: the acknowledgement
// the test counts. Exits 1 on the first failed definition. The test kills it at a random
// moment.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/platform_cxx.h"
#include "tests/devices/dos_device_kill_target.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: dos_device_writer ROOT NAME COUNT ACK_FD\n");
    return 2;
  }
  if (!PlatformSetMachineRoot(argv[1])) return 1;
  const std::u16string name = hcy::Wide(argv[2]);
  const unsigned count = static_cast<unsigned>(strtoul(argv[3], nullptr, 10));
  const int ack = atoi(argv[4]);
  for (unsigned number = 0; number < count; ++number) {
    std::u16string target = hcy::Wide(hcy::test::DosDeviceKillTarget(number));
    if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, name.c_str(), target.c_str())) return 1;
    if (write(ack, "d", 1) != 1) return 1;
  }
  return 0;
}
