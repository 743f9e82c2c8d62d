// A child process that runs one function of the test and talks to the test through a pair
// of pipes, one character at a time. The child is killed and reaped when the object goes,
// also when the test fails early.
//
// In the Linux layer the child is a fork of the test. On Windows it is the test program
// started again with the body's name on its command line; it runs the body before any test
// and ends. Either way a body is a plain function registered under its name with
// HCY_CHILD_BODY, so both platforms find it.
#pragma once

#include "platform/platform.h"

namespace hcy::test {

// The child's side: what it tells the test and waits for.
struct ChildChannel {
#if defined(_WIN32)
  HANDLE toParent = nullptr;
  HANDLE fromParent = nullptr;
#else
  int toParent = -1;
  int fromParent = -1;
#endif
  DWORD parentId = 0;  // the test's process id
  void Send(char message) const;
  // The next character from the test; 0 when the test closed its end or went away.
  char Receive() const;
};

// A body's result is the child's exit code: 0 when every step held, else the number of the
// step that failed.
using ChildBody = int (*)(const ChildChannel&);

// Registers `body` under `name` (unique within the test program); returns true.
bool RegisterChildBody(const char* name, ChildBody body);

#define HCY_CHILD_BODY(name)                                                                 \
  int name(const ::hcy::test::ChildChannel& channel);                                        \
  [[maybe_unused]] const bool name##Registered = ::hcy::test::RegisterChildBody(#name, name); \
  int name([[maybe_unused]] const ::hcy::test::ChildChannel& channel)

class ChildProcess {
 public:
  // The exit code that Kill gives the child (the code of a SIGKILL on Linux).
  static constexpr int kKilledCode = 128 + 9;

  explicit ChildProcess(ChildBody body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  DWORD id() const { return id_; }
  void Send(char message);
  // The child's next character, or 0 when it ended or after kAnswerMilliseconds without one.
  // The bound only ends a test whose child hangs; a loaded machine (a new Wine process
  // under two full test runs) has taken over 10 seconds to start a child that was fine.
  static constexpr int kAnswerMilliseconds = 60'000;
  char Receive();
  // Waits for the child to end: its exit code (on Linux 128 + the signal that ended it).
  int Join();
  // Ends the child at once and reaps it; returns kKilledCode.
  int Kill();

 private:
  DWORD id_ = 0;
#if defined(_WIN32)
  HANDLE process_ = nullptr;
  HANDLE toChild_ = nullptr;
  HANDLE fromChild_ = nullptr;
#else
  int toChild_ = -1;
  int fromChild_ = -1;
#endif
};

}  // namespace hcy::test
