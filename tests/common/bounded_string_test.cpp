#include "common/bounded_string.h"
#include "tests/support/last_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr WCHAR kUntouched = u'#';

// A buffer prefilled with a marker, so a test sees exactly which characters were written.
struct Buffer {
  WCHAR text[16];
  Buffer() {
    for (WCHAR& unit : text) unit = kUntouched;
  }
  bool Untouched() const {
    for (WCHAR unit : text)
      if (unit != kUntouched) return false;
    return true;
  }
};

struct CopyCase {
  const WCHAR* source;
  size_t capacity;
  HRESULT result;
  const WCHAR* stored;
};

TEST(BoundedCopy, StoresWholeOrCutPrefix) {
  const CopyCase cases[] = {
      {u"abcde", 6, S_OK, u"abcde"},                          // exactly capacity - 1 fits
      {u"abcde", 5, STRSAFE_E_INSUFFICIENT_BUFFER, u"abcd"},  // one too many: cut
      {u"abcde", 1, STRSAFE_E_INSUFFICIENT_BUFFER, u""},
      {u"", 1, S_OK, u""},
      {u"ab", 16, S_OK, u"ab"},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
    Buffer buffer;
    EXPECT_EQ(BoundedCopy(buffer.text, c.capacity, c.source), c.result);
    EXPECT_EQ(std::u16string(buffer.text), c.stored);
    // Nothing is written behind the capacity.
    for (size_t i = c.capacity; i < 16; ++i) EXPECT_EQ(buffer.text[i], kUntouched);
  }
}

TEST(BoundedCopy, InvalidArgumentsWriteNothing) {
  const size_t badCapacities[] = {0, 0x80000000, static_cast<size_t>(-1)};
  for (size_t capacity : badCapacities) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity);
    Buffer buffer;
    EXPECT_EQ(BoundedCopy(buffer.text, capacity, u"abc"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(BoundedConcat(buffer.text, capacity, u"abc"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_TRUE(buffer.Untouched());
  }
  Buffer buffer;
  EXPECT_EQ(BoundedCopy(buffer.text, 16, nullptr), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(BoundedCopy(nullptr, 16, u"abc"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_TRUE(buffer.Untouched());
}

TEST(BoundedCopyBytes, UsesHalfTheBytesRoundedDown) {
  struct BytesCase {
    size_t bytes;
    HRESULT result;
    const WCHAR* stored;
  };
  const BytesCase cases[] = {
      {12, S_OK, u"abcde"},
      {13, S_OK, u"abcde"},
      {11, STRSAFE_E_INSUFFICIENT_BUFFER, u"abcd"},
      {0xFFFFFFFF, S_OK, u"abcde"},  // 0x7FFFFFFF characters: the largest valid capacity
  };
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes " << c.bytes);
    Buffer buffer;
    EXPECT_EQ(BoundedCopyBytes(buffer.text, c.bytes, u"abcde"), c.result);
    EXPECT_EQ(std::u16string(buffer.text), c.stored);
  }
  std::vector<size_t> badBytes = {0, 1};  // 0 characters
  // 0x80000000 characters, one more than the largest capacity; a 32-bit size cannot say it.
  if (sizeof(size_t) > 4) badBytes.push_back(static_cast<size_t>(0x100000000ull));
  for (size_t bytes : badBytes) {
    SCOPED_TRACE(testing::Message() << "bytes " << bytes);
    Buffer buffer;
    EXPECT_EQ(BoundedCopyBytes(buffer.text, bytes, u"abcde"), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_TRUE(buffer.Untouched());
  }
}

TEST(BoundedConcat, AppendsBehindExistingText) {
  struct ConcatCase {
    const WCHAR* initial;
    const WCHAR* source;
    HRESULT result;
    const WCHAR* stored;
  };
  const ConcatCase cases[] = {
      {u"abc", u"de", S_OK, u"abcde"}, {u"abc", u"def", STRSAFE_E_INSUFFICIENT_BUFFER, u"abcde"},
      {u"abcde", u"", S_OK, u"abcde"}, {u"abcde", u"x", STRSAFE_E_INSUFFICIENT_BUFFER, u"abcde"},
      {u"", u"abcde", S_OK, u"abcde"},
  };
  for (const ConcatCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "source length " << std::u16string(c.source).size());
    Buffer buffer;
    std::u16string initial(c.initial);
    initial.copy(buffer.text, initial.size());
    buffer.text[initial.size()] = 0;
    EXPECT_EQ(BoundedConcat(buffer.text, 6, c.source), c.result);
    EXPECT_EQ(std::u16string(buffer.text), c.stored);
    EXPECT_EQ(buffer.text[6], kUntouched);
  }
}

TEST(BoundedConcat, DestinationWithoutTerminatorIsRefusedUnchanged) {
  Buffer buffer;  // no terminator anywhere
  EXPECT_EQ(BoundedConcat(buffer.text, 6, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_TRUE(buffer.Untouched());
  EXPECT_EQ(BoundedConcat(buffer.text, 6, nullptr), STRSAFE_E_INVALID_PARAMETER);
}

TEST(BoundedLength, FindsTheTerminatorWithinTheMaximum) {
  struct LengthCase {
    const WCHAR* text;
    size_t maxChars;
    HRESULT result;
    DWORD length;
  };
  const LengthCase cases[] = {
      {u"abc", 4, S_OK, 3},
      {u"abc", 3, STRSAFE_E_INVALID_PARAMETER, 0},  // terminator beyond the maximum
      {u"", 1, S_OK, 0},
      {nullptr, 10, STRSAFE_E_INVALID_PARAMETER, 0},
      {u"abc", 0, STRSAFE_E_INVALID_PARAMETER, 0},
      {u"abc", 0x80000000, STRSAFE_E_INVALID_PARAMETER, 0},
      {u"abc", 0x7FFFFFFF, S_OK, 3},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.maxChars);
    DWORD length = 99;
    EXPECT_EQ(BoundedLength(c.text, c.maxChars, &length), c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(BoundedLength(c.text, c.maxChars, nullptr), c.result);
  }
}

TEST(JoinStrings, ConcatenatesUpToTheNullPointer) {
  struct JoinCase {
    const WCHAR* parts[3];  // a null entry ends the list early
    size_t capacity;
    DWORD result;
    const WCHAR* stored;
  };
  const JoinCase cases[] = {
      {{u"ab", u"cde", nullptr}, 6, ERROR_SUCCESS, u"abcde"},  // exact fit
      {{u"ab", u"cdef", nullptr}, 6, ERROR_BUFFER_OVERFLOW, u""},
      {{u"abcde", u"", nullptr}, 6, ERROR_SUCCESS, u"abcde"},  // empty string at no room
      {{u"abcde", u"", u"f"}, 6, ERROR_BUFFER_OVERFLOW, u""},
      {{nullptr, u"ignored", nullptr}, 6, ERROR_SUCCESS, u""},
      {{u"a", u"b", u"c"}, 16, ERROR_SUCCESS, u"abc"},
      {{u"", nullptr, nullptr}, 1, ERROR_SUCCESS, u""},
      {{u"a", nullptr, nullptr}, 1, ERROR_BUFFER_OVERFLOW, u""},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "expected " << std::u16string(c.stored).size()
                                    << " characters, capacity " << c.capacity);
    Buffer buffer;
    SetLastError(1234);
    EXPECT_EQ(JoinStrings(buffer.text, c.capacity, c.parts[0], c.parts[1], c.parts[2],
                          static_cast<LPCWSTR>(nullptr)),
              c.result);
    EXPECT_EQ(std::u16string(buffer.text), c.stored);
    // Success keeps the caller's last error; failure reports its own code there.
    EXPECT_LAST_ERROR(c.result == ERROR_SUCCESS ? 1234u : c.result);
    for (size_t i = c.capacity; i < 16; ++i) EXPECT_EQ(buffer.text[i], kUntouched);
  }
}

TEST(JoinStrings, NullDestinationOrZeroCapacityIsInvalid) {
  SetLastError(0);
  EXPECT_EQ(JoinStrings(nullptr, 6, u"ab", static_cast<LPCWSTR>(nullptr)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);

  Buffer buffer;
  SetLastError(0);
  EXPECT_EQ(JoinStrings(buffer.text, 0, u"ab", static_cast<LPCWSTR>(nullptr)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(buffer.Untouched());
}

}  // namespace
