// Owner, group and DACL of files. The layer maps POSIX owners and permission bits to SIDs
// and ACEs; the tests set them up with chown/chmod (they run as root).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace {

constexpr const WCHAR* kProbe = u"C:\\ProgramData\\probe.txt";

// The descriptor of an open file; freed with LocalFree when the test is done with it.
struct Security {
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR block = nullptr;
  DWORD result = ERROR_GEN_FAILURE;
  explicit Security(HANDLE file) {
    result = GetSecurityInfo(file, SE_FILE_OBJECT,
                             OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                             &owner, &group, &dacl, nullptr, &block);
  }
  ~Security() { EXPECT_EQ(LocalFree(block), nullptr); }
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
};

class FileSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    HANDLE file = CreateFileW(kProbe, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
  }
  // Reopens the probe, so the descriptor reflects changes made on the host meanwhile.
  HANDLE Open() {
    HANDLE file = CreateFileW(kProbe, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    return file;
  }
  std::string HostProbe() const { return root_.At("drive_c/ProgramData/probe.txt"); }

  hcy::test::TempMachineRoot root_;
};

std::vector<BYTE> ProcessUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE block[256];
  DWORD needed = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, block, sizeof block, &needed));
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(block)->User.Sid;
  return std::vector<BYTE>(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
}

TEST_F(FileSecurity, NewFileIsOwnedByTheProcessUser) {
  HANDLE file = Open();
  Security security(file);
  ASSERT_EQ(security.result, DWORD(ERROR_SUCCESS));
  std::vector<BYTE> user = ProcessUserSid();
  EXPECT_TRUE(EqualSid(security.owner, user.data()));
  // The test runs as root: LocalSystem owns the file, the Administrators group is its group.
  EXPECT_TRUE(IsWellKnownSid(security.owner, WinLocalSystemSid));
  EXPECT_TRUE(IsWellKnownSid(security.group, WinBuiltinAdministratorsSid));
  EXPECT_FALSE(IsWellKnownSid(security.owner, WinBuiltinAdministratorsSid));
  CloseHandle(file);
}

TEST_F(FileSecurity, OtherOwnerHasItsOwnSid) {
  ASSERT_EQ(chown(HostProbe().c_str(), 1234, 1234), 0);
  HANDLE file = Open();
  Security security(file);
  ASSERT_EQ(security.result, DWORD(ERROR_SUCCESS));
  std::vector<BYTE> user = ProcessUserSid();
  EXPECT_FALSE(EqualSid(security.owner, user.data()));
  EXPECT_FALSE(IsWellKnownSid(security.owner, WinLocalSystemSid));
  // S-1-5-21-0-0-0-1234 for the user, S-1-5-21-0-0-1-1234 for the group.
  const BYTE owner[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 0xD2, 0x04, 0, 0};
  const BYTE group[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 1, 0, 0, 0, 0xD2, 0x04, 0, 0};
  ASSERT_EQ(GetLengthSid(security.owner), DWORD(sizeof owner));
  EXPECT_TRUE(EqualSid(security.owner, const_cast<BYTE*>(owner)));
  EXPECT_TRUE(EqualSid(security.group, const_cast<BYTE*>(group)));
  CloseHandle(file);
}

struct AceSummary {
  ACCESS_MASK owner = 0;
  ACCESS_MASK group = 0;
  ACCESS_MASK everyone = 0;
  bool everyoneListed = false;
};

AceSummary Summarize(const Security& security) {
  AceSummary summary;
  for (DWORD i = 0; i < security.dacl->AceCount; ++i) {
    void* entry = nullptr;
    EXPECT_TRUE(GetAce(security.dacl, i, &entry));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &ace->SidStart;
    if (EqualSid(sid, security.owner)) {
      summary.owner |= ace->Mask;
    } else if (EqualSid(sid, security.group)) {
      summary.group |= ace->Mask;
    } else if (IsWellKnownSid(sid, WinWorldSid)) {
      summary.everyone |= ace->Mask;
      summary.everyoneListed = true;
    } else {
      ADD_FAILURE() << "unexpected ACE " << i;
    }
  }
  return summary;
}

TEST_F(FileSecurity, DaclFollowsPermissionBits) {
  struct Case {
    mode_t mode;
    bool ownerWrite;
    bool groupWrite;
    bool everyoneWrite;
    bool everyoneRead;
  };
  const Case cases[] = {
      {0666, true, true, true, true},
      {0644, true, false, false, true},
      {0640, true, false, false, false},
      {0460, false, true, false, false},
  };
  // A non-root owner, so the owner ACE and the well-known SIDs do not coincide.
  ASSERT_EQ(chown(HostProbe().c_str(), 1234, 1234), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(HostProbe().c_str(), c.mode), 0);
    HANDLE file = Open();
    Security security(file);
    ASSERT_EQ(security.result, DWORD(ERROR_SUCCESS));
    ASSERT_NE(security.dacl, nullptr);
    AceSummary aces = Summarize(security);
    EXPECT_EQ((aces.owner & FILE_WRITE_DATA) != 0, c.ownerWrite) << std::oct << c.mode;
    EXPECT_EQ((aces.group & FILE_WRITE_DATA) != 0, c.groupWrite) << std::oct << c.mode;
    EXPECT_EQ((aces.everyone & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0, c.everyoneWrite) << std::oct << c.mode;
    EXPECT_EQ((aces.everyone & FILE_READ_DATA) != 0, c.everyoneRead) << std::oct << c.mode;
    EXPECT_EQ(aces.everyoneListed, c.everyoneWrite || c.everyoneRead) << std::oct << c.mode;
    // The owner may always change the permissions.
    EXPECT_NE(aces.owner & WRITE_DAC, 0u) << std::oct << c.mode;
    EXPECT_EQ(aces.group & WRITE_DAC, 0u) << std::oct << c.mode;
    CloseHandle(file);
  }
}

TEST_F(FileSecurity, Errors) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR block = nullptr;
  EXPECT_EQ(GetSecurityInfo(reinterpret_cast<HANDLE>(intptr_t(0x7FF0)), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &block),
            DWORD(ERROR_INVALID_HANDLE));
  HANDLE file = Open();
  EXPECT_EQ(GetSecurityInfo(file, SE_REGISTRY_KEY, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &block),
            DWORD(ERROR_INVALID_PARAMETER));
  // Results without a descriptor to hold them.
  EXPECT_EQ(GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, nullptr),
            DWORD(ERROR_INVALID_PARAMETER));
  {
    Security security(file);
    ASSERT_EQ(security.result, DWORD(ERROR_SUCCESS));
    void* ace = nullptr;
    SetLastError(0);
    EXPECT_FALSE(GetAce(security.dacl, security.dacl->AceCount, &ace));
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  }
  CloseHandle(file);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
