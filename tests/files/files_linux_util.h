// Helpers of the Linux layer's file cases: host paths inside the test's machine root, and a
// second process that holds a file open.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/files/files_test_util.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

// The host path of DataPath(name) inside `folder`'s machine root.
std::string HostDataPath(const DataFolder& folder, const std::string& name);

// A child process that opens a Windows path with CreateFileW (OPEN_EXISTING) and holds it
// until released or killed. The destructor kills and reaps it, also after a failed test.
class HoldingChild {
 public:
  HoldingChild(const WideString& path, DWORD access, DWORD share);
  ~HoldingChild();
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // The last error of the child's CreateFileW: 0 when it holds the file.
  DWORD openError() const { return openError_; }
  // Lets the child close its handle and exit normally; waits for it.
  void Release();
  // Ends the child with SIGKILL, its handle still open; waits for it.
  void Kill();

 private:
  void Reap();
  pid_t child_ = -1;
  int release_ = -1;
  DWORD openError_ = ERROR_GEN_FAILURE;
};

}  // namespace hcy::test
