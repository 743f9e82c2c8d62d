// A copy of a program of the build tree where any account can run it, for tests that run
// the program as another account: the build tree may lie in a folder that account cannot
// enter (a private clone in a mode-0700 folder). The copy lives in a fresh temporary folder
// of mode 0755 together with every shared library that lies beside the program (the
// programs find their libraries beside themselves), and is removed afterwards, also when
// the test fails.
#pragma once

#include <string>

namespace hcy::test {

class ReachableProgram {
 public:
  explicit ReachableProgram(const std::string& program);
  ~ReachableProgram();
  ReachableProgram(const ReachableProgram&) = delete;
  ReachableProgram& operator=(const ReachableProgram&) = delete;

  // The copy's absolute path; empty when it could not be made (why() says what failed).
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string folder_;
  std::string path_;
  std::string why_;
};

}  // namespace hcy::test
