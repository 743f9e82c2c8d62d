// A client of the Linux layer stopped inside its open of a pipe, for tests that kill it
// there: it takes the pipe's only instance as CreateFileW does and goes on for the steps
// asked, then tells the test and waits to be killed.
#pragma once

#include "platform/platform.h"
#include "tests/sync/child_process.h"

namespace hcy::test {

enum class ClaimStep {
  Claimed = 1,      // took the free instance, nothing more
  SocketConnected,  // also connected to the instance's socket
  GenerationSent,   // also sent the claim's generation, the last thing a client sends
};

// What the child sends once it stands at its step.
constexpr char kStoppedMidClaim = 's';

// The child's side: waits for any character from the test, then takes the instance of
// `pipe` up to `step`, sends kStoppedMidClaim and waits. Its exit code names the step that
// failed (it only ends by itself when something failed or the test went away).
int TakeInstanceAndStop(const ChildChannel& channel, const WCHAR* pipe, ClaimStep step);

}  // namespace hcy::test
