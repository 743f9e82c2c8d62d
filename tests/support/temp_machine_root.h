// A machine root of its own for one test, in a fresh temporary folder that is removed
// afterwards (also when the test fails).
#pragma once

#include <string>

namespace hcy::test {

class TempMachineRoot {
 public:
  TempMachineRoot();
  ~TempMachineRoot();
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  // The root's absolute path.
  const std::string& path() const { return path_; }
  // `relative` inside the root ("drive_c/ProgramData", "registry/system.reg").
  std::string At(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

}  // namespace hcy::test
