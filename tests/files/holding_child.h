// A second process that holds a file open, for the share-mode cases between processes.
#pragma once

#include "tests/files/files_test_util.h"
#include "tests/sync/child_process.h"

namespace hcy::test {

// A child process that opens a Windows path with CreateFileW (OPEN_EXISTING) and holds it
// until released or killed. The child is killed and reaped when the object goes, also
// after a failed test.
class HoldingChild {
 public:
  HoldingChild(const WideString& path, DWORD access, DWORD share);

  // The last error of the child's CreateFileW: 0 when it holds the file, ERROR_GEN_FAILURE
  // when the child did not start or did not answer.
  DWORD openError() const { return openError_; }
  // Lets the child close its handle and end; waits for it. The child's exit code: 0 when it
  // closed its handle.
  int Release();
  // Ends the child at once, its handle still open; waits for it.
  int Kill() { return child_.Kill(); }

 private:
  ChildProcess child_;
  DWORD openError_ = ERROR_GEN_FAILURE;
};

}  // namespace hcy::test
