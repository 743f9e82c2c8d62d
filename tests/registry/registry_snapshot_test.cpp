// Enumerating a key through one handle while another process keeps changing the registry
// file: each listing is one version of the key, so values nobody touched come exactly once
// and the counts of RegQueryInfoKeyW agree with what the listing yields.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/registry/registry_linux_util.h"

namespace hcy::test {
namespace {

constexpr unsigned kSteady = 10;   // values nobody touches while the key is listed
constexpr unsigned kChurned = 10;  // values the writer deletes and adds again, over and over

WideString Numbered(const char* prefix, unsigned number) {
  std::string text = prefix + std::to_string(number);
  return WideString(text.begin(), text.end());
}

std::vector<BYTE> SteadyData(unsigned number) {
  return std::vector<BYTE>(8 + number, static_cast<BYTE>(0xA0 + number));
}

// The identity of the registry file's current version (every change renames a new file in).
ino_t FileVersion(const TempMachineRoot& root) {
  struct stat info;
  return stat(RegistryFile(root).c_str(), &info) == 0 ? info.st_ino : 0;
}

// A forked process that deletes and adds the churned values until `Stop` (or its alarm).
// Stopped and reaped in the destructor too, so a failing test leaves no process behind.
class ChurningWriter {
 public:
  explicit ChurningWriter(const WCHAR* keyPath) {
    if (pipe(stop_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      alarm(60);
      close(stop_[1]);
      _exit(Churn(keyPath, stop_[0]));
    }
    close(stop_[0]);
    stop_[0] = -1;
  }
  ~ChurningWriter() { Stop(); }
  bool started() const { return pid_ > 0; }

  // Ends the writer and returns its exit code (-1 when it died otherwise).
  int Stop() {
    if (stop_[1] >= 0) close(stop_[1]);
    stop_[1] = -1;
    if (pid_ <= 0) return result_;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    pid_ = -1;
    result_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result_;
  }

 private:
  static int Churn(const WCHAR* keyPath, int stopFd) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
    for (unsigned round = 0;; ++round) {
      pollfd stop = {stopFd, POLLIN, 0};
      if (poll(&stop, 1, 0) != 0) return 0;
      // A longer name each time round, so the longest name changes too.
      WideString name = Numbered("churn", round % kChurned);
      if (RegDeleteValueW(key, name.c_str()) != ERROR_SUCCESS) return 2;
      if (SetValue(key, name.c_str(), REG_BINARY, std::vector<BYTE>(1 + round % 97, 7)) != ERROR_SUCCESS) return 3;
    }
  }

  int stop_[2] = {-1, -1};
  pid_t pid_ = -1;
  int result_ = -1;
};

// One listing of the key by index, in buffers sized as RegQueryInfoKeyW said when
// `withInfo` (as a caller that sizes its buffers first does), else in generous ones.
// Returns what is wrong with it, or empty.
std::string CheckOneListing(HKEY key, bool withInfo) {
  DWORD values = 0, longestName = 255, longestData = 4096;
  if (withInfo) {
    LONG error = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longestName,
                                  &longestData, nullptr, nullptr);
    if (error != ERROR_SUCCESS) return "RegQueryInfoKeyW gave " + std::to_string(error);
  }
  std::map<WideString, unsigned> seen;
  std::vector<WCHAR> name(longestName + 1);
  std::vector<BYTE> data(longestData);
  DWORD index = 0;
  for (;; ++index) {
    DWORD chars = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG error = RegEnumValueW(key, index, name.data(), &chars, nullptr, &type, data.data(), &size);
    if (error == ERROR_NO_MORE_ITEMS) break;
    if (error != ERROR_SUCCESS) return "RegEnumValueW at " + std::to_string(index) + " gave " + std::to_string(error);
    WideString got(name.data(), chars);
    if (++seen[got] > 1) return "a value is listed twice";
    for (unsigned n = 0; n < kSteady; ++n) {
      if (got == Numbered("steady", n) && std::vector<BYTE>(data.begin(), data.begin() + size) != SteadyData(n)) {
        return "a steady value comes with other data";
      }
    }
  }
  if (withInfo && index != values) {
    return "RegQueryInfoKeyW counts " + std::to_string(values) + " values, the listing yields " + std::to_string(index);
  }
  for (unsigned n = 0; n < kSteady; ++n) {
    if (!seen.count(Numbered("steady", n))) return "a steady value is missing";
  }
  return {};
}

TEST(RegistrySnapshot, AListingIsOneVersionWhileAnotherProcessRewritesTheKey) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Snap"));
  ASSERT_NE(key, nullptr);
  // Churned values between the steady ones: deleting one moves every later value down.
  for (unsigned n = 0; n < kSteady; ++n) {
    ASSERT_EQ(SetValue(key, Numbered("churn", n).c_str(), REG_BINARY, {1}), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(key, Numbered("steady", n).c_str(), REG_BINARY, SteadyData(n)), ERROR_SUCCESS);
  }

  ChurningWriter writer(HCY_TEXT("Snap"));
  ASSERT_TRUE(writer.started());
  // Enough listings that spanned a change of the file for the check to mean something,
  // within a bounded time.
  constexpr unsigned kSpannedWanted = 40;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  unsigned listings = 0, spanned = 0, wrong = 0;
  std::string firstWrong;
  while (spanned < kSpannedWanted && std::chrono::steady_clock::now() < deadline) {
    ino_t before = FileVersion(root);
    std::string problem = CheckOneListing(key, listings % 2 == 0);
    if (FileVersion(root) != before) ++spanned;
    ++listings;
    if (!problem.empty()) {
      if (wrong++ == 0) firstWrong = problem;
    }
  }
  EXPECT_EQ(writer.Stop(), 0);
  EXPECT_GE(spanned, kSpannedWanted) << "the writer changed the file during too few listings";
  EXPECT_EQ(wrong, 0u) << wrong << " of " << listings << " listings were not one version of the key (" << spanned
                       << " spanned a change); first: " << firstWrong;

  // With the writer gone, a new listing through the same handle sees the key as it is now.
  EXPECT_EQ(CheckOneListing(key, true), "");
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, kSteady + kChurned);
  RegCloseKey(key);
}

// A listing that starts again at index 0, or after RegQueryInfoKeyW, sees what another
// process changed since the last listing of the same handle.
TEST(RegistrySnapshot, ANewListingSeesTheChangesOfAnotherProcess) {
  TempMachineRoot root;
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, HCY_TEXT("Snap"));
  ASSERT_NE(key, nullptr);
  ASSERT_EQ(SetValue(key, HCY_TEXT("old"), REG_BINARY, {1}), ERROR_SUCCESS);
  WCHAR name[16];
  DWORD chars = 16;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  auto changeInChild = [](const WCHAR* added, const WCHAR* deleted) {
    return RunInChild([&] {
      HKEY shared = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Snap"), 0, KEY_ALL_ACCESS, &shared) != ERROR_SUCCESS) return 1;
      if (SetValue(shared, added, REG_BINARY, {2}) != ERROR_SUCCESS) return 2;
      if (RegDeleteValueW(shared, deleted) != ERROR_SUCCESS) return 3;
      return 0;
    });
  };
  ASSERT_EQ(changeInChild(HCY_TEXT("new"), HCY_TEXT("old")), 0);

  chars = 16;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WideString(name, chars), HCY_TEXT("new"));
  chars = 16;
  EXPECT_EQ(RegEnumValueW(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  ASSERT_EQ(changeInChild(HCY_TEXT("newer"), HCY_TEXT("new")), 0);
  DWORD values = 0, longest = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(longest, 5u);
  chars = 16;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WideString(name, chars), HCY_TEXT("newer"));
  RegCloseKey(key);
}

}  // namespace
}  // namespace hcy::test
