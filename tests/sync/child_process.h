// A forked child process that runs one function of the test and talks to the test through a
// pair of pipes, one character at a time. The child is killed and reaped when the object
// goes, also when the test fails early.
#pragma once

#include <sys/types.h>

#include <functional>

namespace hcy::test {

class ChildProcess;

// The child's side: what it tells the test and waits for.
struct ChildChannel {
  int toParent = -1;
  int fromParent = -1;
  void Send(char message) const;
  // The next character from the test; 0 when the test closed its end or went away.
  char Receive() const;
};

class ChildProcess {
 public:
  // Forks; the child runs `body` and ends with its result as exit code (0: every step held,
  // else the number of the step that failed). It never returns into the test.
  explicit ChildProcess(const std::function<int(const ChildChannel&)>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void Send(char message);
  // The child's next character, or 0 after 10 seconds without one or when it ended.
  char Receive();
  // Waits for the child to end: its exit code, or 128 + the signal that ended it.
  int Join();
  // Ends the child with SIGKILL and reaps it; returns like Join.
  int Kill();

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
};

}  // namespace hcy::test
