// Helpers of the file-layer tests: Windows paths in the test's machine root, whole-file
// reads and writes through the Win32 calls, and a second process that holds a file open.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

// u"C:\\ProgramData\\" + name.
std::u16string DataPath(const std::u16string& name);
// The host path of DataPath(name) inside `root`.
std::string HostDataPath(const TempMachineRoot& root, const std::string& name);

HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL);
// Creates or replaces `path` with `content`; false when any call fails.
bool WriteWholeFile(const std::u16string& path, const std::string& content);
// The whole content of `path`, or "<error N>" when it cannot be opened or read.
std::string ReadWholeFile(const std::u16string& path);
// The content of an open handle from its current position to the end.
std::string ReadRest(HANDLE file);
bool Exists(const std::u16string& path);

// A child process that opens a Windows path with CreateFileW (OPEN_EXISTING) and holds it
// until released or killed. The destructor kills and reaps it, also after a failed test.
class HoldingChild {
 public:
  HoldingChild(const std::u16string& path, DWORD access, DWORD share);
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
