// The one errno-to-Win32 table: its rows, and a call's overrides, chosen rows and
// fallback, each the way a call of the layer uses them.
#include <errno.h>

#include <gtest/gtest.h>

#include "platform/posix/files/file_errors.h"

namespace hcy::test {
namespace {

constexpr unsigned kCoarse = kErrnoAccess | kErrnoMissing | kErrnoResources;

struct ErrnoCase {
  const char* what;
  DWORD got;
  DWORD expected;
};

TEST(ErrnoTableTest, RowsOverridesAndFallbacks) {
  const ErrnoCase cases[] = {
      {"no error", Win32ErrorFromErrno(0), ERROR_SUCCESS},
      {"missing file", Win32ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND},
      {"missing folder", Win32ErrorFromErrno(ENOTDIR), ERROR_PATH_NOT_FOUND},
      {"refused", Win32ErrorFromErrno(EPERM), ERROR_ACCESS_DENIED},
      {"a folder", Win32ErrorFromErrno(EISDIR), ERROR_ACCESS_DENIED},
      {"read-only", Win32ErrorFromErrno(EROFS), 19u},
      {"quota", Win32ErrorFromErrno(EDQUOT), ERROR_DISK_FULL},
      {"not in the table", Win32ErrorFromErrno(ECHILD), ERROR_GEN_FAILURE},
      {"override", Win32ErrorFromErrno(ENOENT, {{ENOENT, ERROR_PATH_NOT_FOUND}}), ERROR_PATH_NOT_FOUND},
      {"first override wins", Win32ErrorFromErrno(EEXIST, {{EEXIST, ERROR_ALREADY_EXISTS}, {EEXIST, ERROR_BUSY}}),
       ERROR_ALREADY_EXISTS},
      {"override of a value beyond the table", Win32ErrorFromErrno(ESPIPE, {{ESPIPE, ERROR_INVALID_FUNCTION}}),
       ERROR_INVALID_FUNCTION},
      {"chosen row", Win32ErrorFromErrno(EMFILE, {}, kCoarse, ERROR_READ_FAULT), ERROR_TOO_MANY_OPEN_FILES},
      {"row not chosen", Win32ErrorFromErrno(EISDIR, {}, kCoarse, ERROR_READ_FAULT), ERROR_READ_FAULT},
      {"resources not chosen", Win32ErrorFromErrno(ENOSPC, {}, kErrnoAccess | kErrnoMissing), ERROR_GEN_FAILURE},
      {"beyond the table with rows", Win32ErrorFromErrno(ECHILD, {}, kCoarse, ERROR_WRITE_FAULT), ERROR_WRITE_FAULT},
      {"override over rows not chosen", Win32ErrorFromErrno(EROFS, {{EROFS, ERROR_ACCESS_DENIED}}, kCoarse),
       ERROR_ACCESS_DENIED},
      {"no rows", Win32ErrorFromErrno(EACCES, {{EISDIR, ERROR_DIRECTORY}}, 0, ERROR_READ_FAULT), ERROR_READ_FAULT},
  };
  for (const ErrnoCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

}  // namespace
}  // namespace hcy::test
