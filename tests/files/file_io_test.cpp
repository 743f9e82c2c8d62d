// Reading, writing, the file pointer and sizes of open files.
#include <gtest/gtest.h>

#include "tests/files/files_test_util.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

class FileIo : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteWholeFile(path_, "0123456789"));
    file_ = Open(path_, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  DataFolder root_;
  WideString path_ = DataPath(HCY_TEXT("data.bin"));
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(FileIo, SetFilePointerMoves) {
  struct Case {
    LONG distance;
    DWORD method;
    DWORD result;  // INVALID_SET_FILE_POINTER: fails with `error`, the pointer stays
    DWORD error;
  } cases[] = {
      {4, FILE_BEGIN, 4, 0},
      {-2, FILE_CURRENT, 2, 0},
      {-3, FILE_END, 7, 0},
      {5, FILE_END, 15, 0},  // beyond the end is allowed
      {-16, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {-11, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK},
      {0, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER},
      {0, FILE_BEGIN, 0, 0},
  };
  DWORD expected = 0;
  for (const Case& c : cases) {
    DWORD result = SetFilePointer(file_, c.distance, nullptr, c.method);
    EXPECT_EQ(result, c.result) << c.distance << " from " << c.method;
    if (c.result == INVALID_SET_FILE_POINTER) {
      EXPECT_LAST_ERROR(c.error);
    } else {
      expected = c.result;
    }
    EXPECT_EQ(SetFilePointer(file_, 0, nullptr, FILE_CURRENT), expected);
  }
}

TEST_F(FileIo, ReadsFromThePointerAndEndsWithZeroBytes) {
  ASSERT_EQ(SetFilePointer(file_, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[16];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file_, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "6789");
  ASSERT_TRUE(ReadFile(file_, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);
}

TEST_F(FileIo, WritesAtThePointerAndZeroBytesChangeNothing) {
  DWORD written = 7;
  EXPECT_TRUE(WriteFile(file_, nullptr, 0, &written, nullptr));
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(SetFilePointer(file_, 8, nullptr, FILE_BEGIN), 8u);
  EXPECT_TRUE(WriteFile(file_, "ABCD", 4, &written, nullptr));
  EXPECT_EQ(written, 4u);
  EXPECT_TRUE(FlushFileBuffers(file_));
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(ReadWholeFile(path_), "01234567ABCD");
}

TEST_F(FileIo, SetEndOfFileCutsAndExtendsAtThePointer) {
  ASSERT_EQ(SetFilePointer(file_, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(file_));
  EXPECT_EQ(GetFileSize(file_, nullptr), 4u);
  LARGE_INTEGER distance;
  distance.QuadPart = 6;
  LARGE_INTEGER position;
  ASSERT_TRUE(SetFilePointerEx(file_, distance, &position, FILE_BEGIN));
  EXPECT_EQ(position.QuadPart, 6);
  ASSERT_TRUE(SetEndOfFile(file_));
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  EXPECT_EQ(ReadWholeFile(path_), std::string("0123\0\0", 6));

  HANDLE reader = Open(path_, GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(SetEndOfFile(reader));
  // Changing the size needs write access; Wine reports ERROR_INVALID_PARAMETER.
  if (!RunningOnWine()) {
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  }
  CloseHandle(reader);
}

TEST_F(FileIo, SizesAndPositionsBeyondFourGigabytes) {
  // Sparse: no real data is written.
  LARGE_INTEGER distance;
  distance.QuadPart = 0xFFFFFFFFLL;
  ASSERT_TRUE(SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file_));
  DWORD high = 99;
  SetLastError(12345);
  EXPECT_EQ(GetFileSize(file_, &high), INVALID_FILE_SIZE);
  EXPECT_LAST_ERROR(NO_ERROR);  // a real size, not a failure
  EXPECT_EQ(high, 0u);

  // Without a high part the result must fit 32 bits; the pointer stays. Wine moves the
  // pointer and reports its low part.
  if (!RunningOnWine()) {
    EXPECT_EQ(SetFilePointer(file_, 1, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  }
  LONG moveHigh = 0;
  SetLastError(12345);
  EXPECT_EQ(SetFilePointer(file_, 0, &moveHigh, FILE_CURRENT), 0xFFFFFFFFu);
  EXPECT_LAST_ERROR(NO_ERROR);
  moveHigh = 1;
  EXPECT_EQ(SetFilePointer(file_, 2, &moveHigh, FILE_BEGIN), 2u);
  EXPECT_EQ(moveHigh, 1);
  ASSERT_TRUE(SetEndOfFile(file_));
  EXPECT_EQ(GetFileSize(file_, &high), 2u);
  EXPECT_EQ(high, 1u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file_, &size));
  EXPECT_EQ(size.QuadPart, 0x100000002LL);
  ASSERT_EQ(SetFilePointer(file_, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(SetEndOfFile(file_));
}

TEST(FileAppend, AppendOnlyHandleWritesAtTheEnd) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("append.log"));
  ASSERT_TRUE(WriteWholeFile(path, "abc"));
  HANDLE file = Open(path, FILE_APPEND_DATA, 0, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, "de", 2, &written, nullptr));
  ASSERT_TRUE(WriteWholeFile(path + HCY_TEXT(".other"), ""));  // unrelated work between the writes
  EXPECT_TRUE(WriteFile(file, "f", 1, &written, nullptr));
  CloseHandle(file);
  EXPECT_EQ(ReadWholeFile(path), "abcdef");
}

}  // namespace
}  // namespace hcy::test
