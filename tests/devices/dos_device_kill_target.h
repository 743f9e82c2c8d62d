// The targets dos_device_writer pushes, one a definition, long enough that each stack
// file takes a while to write.
#pragma once

#include <string>

namespace hcy::test {

inline std::string DosDeviceKillTarget(unsigned number) {
  std::string target = "/dev/hcy-kill-" + std::to_string(number) + "-";
  target.resize(120, 'x');
  return target;
}

}  // namespace hcy::test
