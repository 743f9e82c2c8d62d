// check-ui's call sink follows the monitor's pipe handle from its open to its close only:
// Windows hands a closed handle's value to the next object opened, and that object's
// writes and close are not the pipe's.
#include <gtest/gtest.h>

#include "cli/check_ui/call_trace.h"

namespace hcy::cli {
namespace {

TracedCall PipeCall(TracedKind kind, HANDLE handle, bool succeeded = true) {
  TracedCall call;
  call.kind = kind;
  call.handle = handle;
  call.succeeded = succeeded;
  return call;
}

TEST(CallSinkTest, FollowsAPipeFromItsOpenToItsClose) {
  CallSink sink;
  HANDLE pipe = reinterpret_cast<HANDLE>(0xac);
  HANDLE other = reinterpret_cast<HANDLE>(0xb4);

  sink.Add(PipeCall(TracedKind::kPipeOpen, other, false));
  EXPECT_FALSE(sink.IsTracedPipe(other)) << "a failed open yields no pipe";

  sink.Add(PipeCall(TracedKind::kPipeOpen, pipe));
  EXPECT_TRUE(sink.IsTracedPipe(pipe));
  sink.Add(PipeCall(TracedKind::kPipeWrite, pipe));
  EXPECT_TRUE(sink.IsTracedPipe(pipe));

  sink.Add(PipeCall(TracedKind::kPipeDrain, pipe));
  EXPECT_FALSE(sink.IsTracedPipe(pipe)) << "the value may name another object once the pipe is closed";
  EXPECT_EQ(sink.Calls().size(), 4u);
}

}  // namespace
}  // namespace hcy::cli
