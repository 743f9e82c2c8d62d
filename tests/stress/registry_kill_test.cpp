// A process killed with SIGKILL while it writes the registry, round after round: the
// registry file still reads, every write acknowledged before the kill is there with its
// data, and the spooler starts on it with the monitor holding every acknowledged port.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <random>
#include <set>

#include "platform/platform_test.h"
#include "tests/stress/registry_writes.h"
#include "tests/stress/stress_fixture.h"
#include "tests/stress/spawned_child.h"

namespace hcy::test {
namespace {

constexpr int kRounds = 6;
constexpr unsigned kWritesOffered = 400;  // the writer is always killed long before
constexpr unsigned kMostAcknowledgedBeforeKill = 40;

struct Round {
  std::string prefix;
  unsigned acknowledged = 0;
};

// Every acknowledged pair of every round is stored with its data; a value of the stress key
// that is there at all is whole, and none lies beyond the one write that may have been in
// flight at the kill.
void ExpectAcknowledgedWrites(const std::vector<Round>& rounds) {
  HKEY data = nullptr;
  HKEY ports = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStressDataKey, 0, KEY_READ, &data), ERROR_SUCCESS)
      << PlatformRegistryLastError();
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStressPortsKey, 0, KEY_READ, &ports), ERROR_SUCCESS);
  EXPECT_STREQ(PlatformRegistryLastError(), "");
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.prefix + ": " + std::to_string(round.acknowledged) + " writes acknowledged");
    for (unsigned number = 0; number <= round.acknowledged; ++number) {
      const bool acknowledged = number < round.acknowledged;
      std::vector<BYTE> stored(1024);
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(stored.size());
      LONG result = RegQueryValueExW(data, WriteName(round.prefix, number).c_str(), nullptr, &type, stored.data(), &size);
      if (!acknowledged && result == ERROR_FILE_NOT_FOUND) continue;
      ASSERT_EQ(result, ERROR_SUCCESS) << "write " << number;
      stored.resize(size);
      EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY)) << "write " << number;
      EXPECT_EQ(stored, WriteData(number)) << "write " << number;
      if (!acknowledged) continue;
      DWORD portType = 0;
      DWORD portSize = 0;
      EXPECT_EQ(RegQueryValueExW(ports, WritePortName(round.prefix, number).c_str(), nullptr, &portType, nullptr,
                                 &portSize),
                ERROR_SUCCESS)
          << "port of write " << number;
      EXPECT_EQ(portType, static_cast<DWORD>(REG_SZ)) << "port of write " << number;
    }
    for (unsigned number = round.acknowledged + 1; number < round.acknowledged + 3; ++number) {
      DWORD size = 0;
      EXPECT_EQ(RegQueryValueExW(data, WriteName(round.prefix, number).c_str(), nullptr, nullptr, nullptr, &size),
                ERROR_FILE_NOT_FOUND)
          << "write " << number << " was never made";
    }
  }
  RegCloseKey(ports);
  RegCloseKey(data);
}

// The spooler starts on the registry, the monitor loads, and it lists every acknowledged
// port.
void ExpectSpoolerStartsWithPorts(const std::vector<Round>& rounds) {
  ASSERT_TRUE(SpoolerStart()) << GetLastError() << " " << PlatformRegistryLastError();
  bool held = false;
  for (DWORD i = 0; i < SpoolerMonitorCount(); ++i) {
    LPCWSTR name = nullptr;
    const MONITOR2* table = nullptr;
    HANDLE handle = nullptr;
    if (SpoolerGetMonitor(i, &name, &table, &handle) && std::u16string(name) == u"Halcyra Monitor") {
      held = table != nullptr;
      EXPECT_EQ(SpoolerMonitorError(i), 0u);
    }
  }
  EXPECT_TRUE(held) << "the monitor did not load";
  DWORD needed = 0;
  DWORD count = 0;
  EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  EXPECT_TRUE(EnumPortsW(nullptr, 1, buffer.data(), needed, &needed, &count)) << GetLastError();
  std::set<std::u16string> listed;
  for (DWORD i = 0; i < count; ++i) listed.insert(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName);
  for (const Round& round : rounds) {
    for (unsigned number = 0; number < round.acknowledged; ++number) {
      EXPECT_EQ(listed.count(WritePortName(round.prefix, number)), 1u)
          << Narrow(WritePortName(round.prefix, number)) << " not listed";
    }
  }
  SpoolerStop();
}

// The registry writers' temporary copies (".system.reg." and six characters) in the folder.
size_t TemporaryCopies(const std::string& root) {
  size_t count = 0;
  if (DIR* dir = opendir((root + "/registry").c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() == 18 && name.rfind(".system.reg.", 0) == 0) ++count;
    }
    closedir(dir);
  }
  return count;
}

class RegistryKills : public StressTest {};

TEST_F(RegistryKills, AcknowledgedWritesSurviveAWriterKilledMidWrite) {
  const uint32_t seed = StressSeed();
  SCOPED_TRACE("HALCYRA_STRESS_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  Watchdog watchdog(std::chrono::seconds(100), "AcknowledgedWritesSurviveAWriterKilledMidWrite, seed " +
                                                    std::to_string(seed));
  SpoolerStop();  // the writer is the only one to change the registry meanwhile
  const std::string root = root_->path();
  std::vector<Round> rounds;
  for (int number = 0; number < kRounds; ++number) {
    watchdog.Phase("round " + std::to_string(number));
    Round round{"KILLED" + std::to_string(number) + "_", 0};
    const unsigned killAfter = 1 + static_cast<unsigned>(random() % kMostAcknowledgedBeforeKill);
    const auto extraDelay = std::chrono::microseconds(random() % 3000);
    {
      SpawnedChild writer(REGISTRY_WRITER_PATH, {root, round.prefix, std::to_string(kWritesOffered)});
      ASSERT_TRUE(writer.started());
      while (round.acknowledged < killAfter) {
        ASSERT_EQ(writer.Receive(), 'w') << "the writer stopped after " << round.acknowledged << " writes";
        ++round.acknowledged;
      }
      std::this_thread::sleep_for(extraDelay);
      int status = writer.Kill();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended by itself: " << status;
      // Acknowledgements sent before the kill are still in the pipe.
      while (writer.Receive() == 'w') ++round.acknowledged;
    }
    rounds.push_back(round);
    // This round's writer removed what earlier killed writers left; only its own
    // temporary copy may remain.
    EXPECT_LE(TemporaryCopies(root), 1u) << "temporary copies of killed writers pile up";
    // Read the file afresh, as a process starting now would.
    ASSERT_TRUE(PlatformSetMachineRoot(root.c_str()));
    ASSERT_NO_FATAL_FAILURE(ExpectAcknowledgedWrites(rounds));
    ASSERT_NO_FATAL_FAILURE(ExpectSpoolerStartsWithPorts(rounds));
  }
}

}  // namespace
}  // namespace hcy::test
