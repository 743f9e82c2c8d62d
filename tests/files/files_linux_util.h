// Helpers of the Linux layer's file cases: host paths inside the test's machine root.
#pragma once

#include <string>

#include "tests/files/files_test_util.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

// The host path of DataPath(name) inside `folder`'s machine root.
std::string HostDataPath(const DataFolder& folder, const std::string& name);

}  // namespace hcy::test
