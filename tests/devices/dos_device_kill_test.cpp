// A process killed with SIGKILL while it changes a DOS device, round after round: the
// name's stack still reads whole, with every definition acknowledged before the kill in
// order and at most the one in flight beyond them, and the list of names still holds it.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/devices/device_test_util.h"
#include "tests/devices/dos_device_kill_target.h"
#include "tests/stress/spawned_child.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

constexpr int kRounds = 6;
constexpr unsigned kDefinitionsOffered = 400;  // the writer is always killed long before
constexpr unsigned kMostAcknowledgedBeforeKill = 40;

TEST(DosDeviceKillTest, AWriterKilledMidChangeLeavesEveryStackWhole) {
  TempMachineRoot root;
  std::mt19937 random(20240611u);
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "HCYKILL" + std::to_string(round);
    const unsigned wanted = 1 + static_cast<unsigned>(random() % kMostAcknowledgedBeforeKill);
    unsigned acknowledged = 0;
    {
      SpawnedChild writer(DOS_DEVICE_WRITER_PATH, {root.path(), name, std::to_string(kDefinitionsOffered)});
      ASSERT_TRUE(writer.started());
      while (acknowledged < wanted && writer.Receive() == 'd') ++acknowledged;
      ASSERT_EQ(acknowledged, wanted) << "the writer stopped early";
      int status = writer.Kill();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
      // The writer runs ahead of the reading: acknowledgements it sent before the kill are
      // still in the pipe, and their definitions are on the stack.
      while (writer.Receive() == 'd') ++acknowledged;
    }
    SCOPED_TRACE(name + ": " + std::to_string(acknowledged) + " definitions acknowledged");
    DWORD error = 0;
    std::vector<WideString> stack = QueryTargets(Wide(name).c_str(), &error);
    ASSERT_EQ(error, 0u);
    ASSERT_TRUE(stack.size() == acknowledged || stack.size() == acknowledged + 1) << stack.size() << " targets";
    for (size_t depth = 0; depth < stack.size(); ++depth) {
      EXPECT_EQ(Narrow(stack[depth]), DosDeviceKillTarget(static_cast<unsigned>(stack.size() - 1 - depth)))
          << "target " << depth;
    }
    std::vector<WideString> names = QueryTargets(nullptr, &error);
    ASSERT_EQ(error, 0u);
    for (int earlier = 0; earlier <= round; ++earlier) {
      WideString listed = Wide("HCYKILL" + std::to_string(earlier));
      EXPECT_NE(std::find(names.begin(), names.end(), listed), names.end()) << Narrow(listed);
    }
  }
}

}  // namespace
}  // namespace hcy::test
