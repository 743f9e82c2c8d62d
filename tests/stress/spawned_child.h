// A program started as a child process with a pipe from which the test reads what the child
// reports, one byte at a time. The child is killed and reaped when the object goes, also
// when the test fails early.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hcy::test {

class SpawnedChild {
 public:
  // Starts `program` with `args`, followed by the number of the descriptor it reports on.
  SpawnedChild(const std::string& program, const std::vector<std::string>& args);
  ~SpawnedChild();
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The child's next byte; 0 once it closed its end (it ended), or after 60 s without one
  // (a bound for a hung child only: a loaded machine has taken over 10 s to start one).
  char Receive();
  // Ends the child with SIGKILL and reaps it: its wait status.
  int Kill();

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
};

}  // namespace hcy::test
