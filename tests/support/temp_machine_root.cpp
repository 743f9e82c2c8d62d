#include "tests/support/temp_machine_root.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "platform/platform_test.h"

namespace hcy::test {

TempMachineRoot::TempMachineRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halcyra-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary machine root");
  path_ = pattern;
  if (!PlatformSetMachineRoot(path_.c_str())) throw std::runtime_error("cannot use machine root " + path_);
}

TempMachineRoot::~TempMachineRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace hcy::test
