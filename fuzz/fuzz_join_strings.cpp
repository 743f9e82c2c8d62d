// JoinStrings with up to eight strings from the input and a capacity from the input.
//
// Checked: the result code against the strings' total length (an exact fit succeeds, an
// empty string met when no room is left is no overflow); the joined text on success and
// the empty string on overflow; nothing written past the capacity, and nothing at all for
// a null destination or a capacity of 0; the last error set to the failure's code, and
// left alone on success.
#include <string>
#include <vector>

#include "common/bounded_string.h"
#include "fuzz/fuzz_support.h"

namespace {

using hcy::fuzz::GuardedBuffer;

constexpr size_t kMaxStrings = 8;
constexpr DWORD kLastErrorMark = 0x1234;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  size_t capacity = data.ConsumeIntegralInRange<size_t>(0, 300);
  const bool nullDestination = data.ConsumeIntegralInRange<int>(0, 31) == 0;
  const size_t count = data.ConsumeIntegralInRange<size_t>(0, kMaxStrings);
  std::vector<std::u16string> strings;
  for (size_t i = 0; i < count; ++i) strings.push_back(hcy::fuzz::ConsumeWideText(data, 120));

  // The list ends at the first null pointer; the unused places are null too.
  LPCWSTR pointers[kMaxStrings + 1] = {};
  std::u16string joined;
  for (size_t i = 0; i < strings.size(); ++i) {
    pointers[i] = strings[i].c_str();
    joined += strings[i];
  }

  const WCHAR kUntouched = 0xBEEF;
  const size_t bufferUnits = capacity > 0 ? capacity : 1;
  GuardedBuffer buffer(bufferUnits * sizeof(WCHAR), 0);
  WCHAR* destination = reinterpret_cast<WCHAR*>(buffer.data());
  for (size_t i = 0; i < bufferUnits; ++i) destination[i] = kUntouched;

  SetLastError(kLastErrorMark);
  DWORD result = JoinStrings(nullDestination ? nullptr : destination, capacity, pointers[0], pointers[1], pointers[2],
                             pointers[3], pointers[4], pointers[5], pointers[6], pointers[7], pointers[8]);
  DWORD lastError = GetLastError();
  FUZZ_CHECK(buffer.GuardsIntact(), "JoinStrings wrote past a capacity of %zu", capacity);

  if (nullDestination || capacity == 0) {
    FUZZ_CHECK(result == ERROR_INVALID_PARAMETER && lastError == ERROR_INVALID_PARAMETER,
               "result %u, last error %u for a null destination or capacity 0", static_cast<unsigned>(result),
               static_cast<unsigned>(lastError));
    FUZZ_CHECK(destination[0] == kUntouched, "a refused join wrote");
    return 0;
  }
  if (joined.size() <= capacity - 1) {
    FUZZ_CHECK(result == ERROR_SUCCESS, "result %u for %zu characters into a capacity of %zu",
               static_cast<unsigned>(result), joined.size(), capacity);
    FUZZ_CHECK(lastError == kLastErrorMark, "success changed the last error to %u", static_cast<unsigned>(lastError));
    FUZZ_CHECK(std::u16string(destination) == joined, "joined \"%s\", expected \"%s\"",
               hcy::fuzz::Printable(destination).c_str(), hcy::fuzz::Printable(joined).c_str());
  } else {
    FUZZ_CHECK(result == ERROR_BUFFER_OVERFLOW && lastError == ERROR_BUFFER_OVERFLOW,
               "result %u, last error %u for %zu characters into a capacity of %zu", static_cast<unsigned>(result),
               static_cast<unsigned>(lastError), joined.size(), capacity);
    FUZZ_CHECK(destination[0] == 0, "an overflow left \"%s\"", hcy::fuzz::Printable(destination).c_str());
  }
  return 0;
}
