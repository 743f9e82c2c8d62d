#include "tests/files/files_linux_util.h"

namespace hcy::test {

std::string HostDataPath(const DataFolder& folder, const std::string& name) {
  return folder.machineRoot().At("drive_c/ProgramData/" + name);
}

}  // namespace hcy::test
