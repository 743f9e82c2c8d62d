// Sections between accounts in the Linux layer alone: a section's file belongs to the
// account that made it, and only that account joins it, also where root could open the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/memory/section_test_util.h"
#include "tests/support/temp_machine_root.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;

constexpr char kReady = 'r';
constexpr char kGo = 'g';
constexpr DWORD kSize = 65536;

HCY_CHILD_BODY(OtherAccountMakesASection) {
  if (setgid(1234) != 0 || setuid(1234) != 0) return 1;
  MadeSection theirs = CreateSection(HCY_TEXT("Global\\Theirs"), kSize);
  if (!theirs.handle || theirs.error != ERROR_SUCCESS) return 2;
  MadeSection opened = OpenSection(HCY_TEXT("Global\\RootOnly"));
  if (opened.handle || opened.error != ERROR_ACCESS_DENIED) return 3;
  MadeSection created = CreateSection(HCY_TEXT("Global\\RootOnly"), kSize);
  if (created.handle || created.error != ERROR_ACCESS_DENIED) return 4;
  channel.Send(kReady);
  channel.Receive();
  return 0;
}

// Neither account opens or makes anew the other's section: the other account is kept out by
// the file's mode, root by the file's owner, as the memory's owner could change it under
// every other user of the section.
TEST(SectionAccountLinuxTest, OnlyTheAccountThatMadeASectionJoinsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account";
  TempMachineRoot root;
  // The folders leading to objects/Global let the other account through, so only the
  // section's own file decides.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  MadeSection mine = CreateSection(HCY_TEXT("Global\\RootOnly"), kSize);
  ASSERT_NE(mine.handle, nullptr);

  ChildProcess child(OtherAccountMakesASection);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), kReady) << "the child stopped with " << child.Kill();
  MadeSection opened = OpenSection(HCY_TEXT("Global\\Theirs"));
  EXPECT_EQ(opened.handle, nullptr);
  EXPECT_EQ(opened.error, DWORD(ERROR_ACCESS_DENIED));
  MadeSection created = CreateSection(HCY_TEXT("Global\\Theirs"), kSize);
  EXPECT_EQ(created.handle, nullptr);
  EXPECT_EQ(created.error, DWORD(ERROR_ACCESS_DENIED));
  child.Send(kGo);
  EXPECT_EQ(child.Join(), 0);
  if (opened.handle) CloseHandle(opened.handle);
  if (created.handle) CloseHandle(created.handle);
  CloseHandle(mine.handle);
}

}  // namespace
