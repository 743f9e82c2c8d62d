// Helpers of the file-layer tests: a fresh data folder per test, whole-file reads and
// writes through the Win32 calls.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/last_error.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace hcy::test {

// The test's own empty folder; while it lives, DataPath names files in it.
class DataFolder : public TempFolder {
 public:
  DataFolder();
  ~DataFolder();
};

// The Windows path of `name` in the live DataFolder.
WideString DataPath(const WideString& name);

HANDLE Open(const WideString& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL);
// Creates or replaces `path` with `content`; false when any call fails.
bool WriteWholeFile(const WideString& path, const std::string& content);
// The whole content of `path`, or "<error N>" when it cannot be opened or read.
std::string ReadWholeFile(const WideString& path);
// The content of an open handle from its current position to the end.
std::string ReadRest(HANDLE file);
bool Exists(const WideString& path);

// Attributes without the archive bit (Windows sets it on every new file; the Linux layer
// keeps none): FILE_ATTRIBUTE_NORMAL when nothing else is left.
inline DWORD WithoutArchive(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
  attributes &= ~DWORD(FILE_ATTRIBUTE_ARCHIVE);
  return attributes ? attributes : DWORD(FILE_ATTRIBUTE_NORMAL);
}

// The names a search returns, in order, or the search's error as "<error N>". Checks that
// the search ends with ERROR_NO_MORE_FILES.
inline std::vector<std::string> Search(const WideString& pattern) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return {"<error " + std::to_string(GetLastError()) + ">"};
  std::vector<std::string> names;
  do {
    names.push_back(Narrow(data.cFileName));
  } while (FindNextFileW(search, &data));
  EXPECT_LAST_ERROR(ERROR_NO_MORE_FILES);
  EXPECT_FALSE(FindNextFileW(search, &data));  // stays at the end
  EXPECT_TRUE(FindClose(search));
  return names;
}

using Names = std::vector<std::string>;

}  // namespace hcy::test
