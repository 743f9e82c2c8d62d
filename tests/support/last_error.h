// Checks of the calling thread's last error:
//
//   EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED) << "context";
//   ASSERT_LAST_ERROR(c.error);
//
// The code is read before anything else of the check runs (so the expected value's
// expression cannot change it), and a failure names both codes, "87 ERROR_INVALID_PARAMETER".
// Portable: the conformance suites use it against Windows' own calls too.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace hcy::test {

// "87 ERROR_INVALID_PARAMETER"; the number alone for a code without a name here.
std::string DescribeErrorCode(DWORD code);

::testing::AssertionResult LastErrorIsCode(const char* expectedText, DWORD actual, DWORD expected);

// The predicate formatter of the macros below; `expected` may be any integer type.
template <typename Code>
::testing::AssertionResult LastErrorIs(const char*, const char* expectedText, DWORD actual, Code expected) {
  return LastErrorIsCode(expectedText, actual, static_cast<DWORD>(expected));
}

}  // namespace hcy::test

// `switch (0) case 0: default:` keeps an `else` after the macro from binding to its `if`.
#define HCY_LAST_ERROR_CHECK_(check, expected)                                        \
  switch (0)                                                                          \
  case 0:                                                                             \
  default:                                                                            \
    if (const DWORD hcyLastError_ = GetLastError(); false) {                          \
    } else                                                                            \
      check(::hcy::test::LastErrorIs, hcyLastError_, expected)

#define EXPECT_LAST_ERROR(expected) HCY_LAST_ERROR_CHECK_(EXPECT_PRED_FORMAT2, expected)
#define ASSERT_LAST_ERROR(expected) HCY_LAST_ERROR_CHECK_(ASSERT_PRED_FORMAT2, expected)
