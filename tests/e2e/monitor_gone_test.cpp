// The reference UI program when its monitor dies between taking Ready and
// opening the pipe: it gives up at once, with the reason in a failed job.json
// and no data.prn, instead of waiting for a peer that can no longer come. (A
// monitor that dies during the data closes the stream, which the program reads
// as its end.)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/end_to_end_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

// A child process that is killed and reaped when the object goes, also when a
// test fails.
class Child {
 public:
  explicit Child(const std::vector<std::string> &argv) {
    std::vector<char *> pointers;
    for (const std::string &arg : argv) pointers.push_back(const_cast<char *>(arg.c_str()));
    pointers.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv(pointers[0], pointers.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  // The exit status within `limit`, -1 when it did not exit normally, or
  // nothing yet.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

std::string ReadText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MonitorGone : public EndToEndTest {
 protected:
  // Long enough that a program waiting for it would outlive the test's bound.
  void SetLongConnectTimeout() {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvantis\\Halcyra", 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    DWORD seconds = 120;
    RegSetValueExW(key, u"UIConnectTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&seconds), sizeof seconds);
    RegCloseKey(key);
  }
};

TEST_F(MonitorGone, TheProgramGivesUpAndRemovesWhatItBeganToFile) {
  SetLongConnectTimeout();
  struct {
    const char *where;
    const char *reason;
  } cases[] = {
      {"holding-ready", "the monitor ended before it connected"},
  };
  int jobId = 20;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.where);
    std::string stamp = "202612221011121" + std::to_string(jobId);
    std::string pipe = "\\\\.\\pipe\\WJXMonUI-" + stamp;
    std::string ready = "Global\\WJXMonUI_Ready-" + stamp;
    std::string cancel = "Global\\WJXMonUI_Cancel-" + stamp;
    Child ui({InstallFolder() + "/zolMonitorUI.exe", pipe, ready, cancel, "", std::to_string(jobId)});
    Child monitor({DYING_MONITOR_PATH, pipe, ready, cancel, c.where});
    std::optional<int> monitorExit = monitor.Wait(std::chrono::seconds(15));
    ASSERT_TRUE(monitorExit.has_value());
    ASSERT_EQ(*monitorExit, -1) << "the stand-in did not meet the UI program";
    std::optional<int> uiExit = ui.Wait(std::chrono::seconds(10));
    ASSERT_TRUE(uiExit.has_value()) << "the UI program still waits for a monitor that is gone";
    EXPECT_EQ(*uiExit, 1);
    fs::path folder = DataFolder() + "/Jobs/" + stamp + "-" + std::to_string(jobId);
    EXPECT_FALSE(fs::exists(folder / "data.prn"));
    EXPECT_FALSE(fs::exists(folder / "filing.lock"));
    EXPECT_EQ(ReadText(folder / "job.json"), "{\"jobId\": " + std::to_string(jobId) +
                                                 ", \"document\": \"\", \"pages\": 0, \"outcome\": "
                                                 "\"failed\", \"bytes\": 0, \"reason\": \"" +
                                                 c.reason + "\"}\n");
    ++jobId;
  }
}

}  // namespace
}  // namespace hcy::test
