// The last-error check: passes on the code, fails naming both codes, reads the code before
// the expected value's expression runs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

TEST(LastErrorCheck, PassesOnTheThreadsCode) {
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  ASSERT_LAST_ERROR(5u);
}

TEST(LastErrorCheck, AFailureNamesBothCodes) {
  EXPECT_NONFATAL_FAILURE(
      {
        SetLastError(ERROR_INVALID_PARAMETER);
        EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
      },
      "The thread's last error is 87 ERROR_INVALID_PARAMETER, expected 5 ERROR_ACCESS_DENIED");
  EXPECT_FATAL_FAILURE(
      {
        SetLastError(123456);
        ASSERT_LAST_ERROR(0u);
      },
      "The thread's last error is 123456, expected 0 ERROR_SUCCESS (0u)");
}

DWORD ClearsTheError() {
  SetLastError(ERROR_SUCCESS);
  return ERROR_FILE_NOT_FOUND;
}

TEST(LastErrorCheck, TheCodeIsReadBeforeTheExpectedValue) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_LAST_ERROR(ClearsTheError());
}

TEST(LastErrorCheck, AnElseAfterTheCheckBindsToItsOwnIf) {
  SetLastError(ERROR_BUSY);
  bool elseRan = false;
  if (GetLastError() != ERROR_BUSY)
    EXPECT_LAST_ERROR(ERROR_BUSY);
  else
    elseRan = true;
  EXPECT_TRUE(elseRan);
}

}  // namespace
}  // namespace hcy::test
