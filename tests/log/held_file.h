// A second process that holds a file open through CreateFileW, for tests of share modes
// between processes.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/platform.h"

namespace hcy::test {

class HeldFile {
 public:
  // Forks a child that opens `path` (a Windows path) with `access` and `shareMode`,
  // disposition OPEN_EXISTING, and keeps it open until this object is destroyed.
  HeldFile(const std::u16string& path, DWORD access, DWORD shareMode);
  // Kills and reaps the child, also when the test failed halfway.
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // TRUE when the child reported that its open succeeded.
  bool holding() const { return holding_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;  // write end; the child exits when it closes
  bool holding_ = false;
};

}  // namespace hcy::test
