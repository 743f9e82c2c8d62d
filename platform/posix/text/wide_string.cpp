// The platform's wide-string helpers. lstrcmpiW and lstrcmpW fold both sides
// (ignore_case.h); the C runtime's _wcsicmp folds A to Z alone.
#include "platform/platform.h"
#include "platform/posix/text/ignore_case.h"

namespace {

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// A null string sorts before every string, the empty one included; two nulls are equal.
bool CompareNulls(LPCWSTR left, LPCWSTR right, int* result) {
  if (left && right) return false;
  *result = left ? 1 : (right ? -1 : 0);
  return true;
}

}  // namespace

extern "C" int WINAPI lstrlenW(LPCWSTR text) {
  if (!text) return 0;
  int length = 0;
  while (text[length]) ++length;
  return length;
}

// Letters sort by their folded (for nearly all, lower-case) form first; only two strings that
// differ in case alone are then told apart, at their first difference, the folded form first
// ("a" < "A" < "b"). This
// is the order of the platform's default sort for letters.
extern "C" int WINAPI lstrcmpW(LPCWSTR left, LPCWSTR right) {
  int result;
  if (CompareNulls(left, right, &result)) return result;
  int folded = Sign(hcy::CompareIgnoringCase(left, right));
  if (folded != 0) return folded;
  for (size_t i = 0; left[i]; ++i) {
    if (left[i] != right[i]) return hcy::FoldedUnit(left[i]) == left[i] ? -1 : 1;
  }
  return 0;
}

extern "C" int WINAPI lstrcmpiW(LPCWSTR left, LPCWSTR right) {
  int result;
  if (CompareNulls(left, right, &result)) return result;
  return Sign(hcy::CompareIgnoringCase(left, right));
}

// The C runtime's contract in its "C" locale, the only one a library that never sets a
// locale has: A to Z fold to a to z and nothing else folds; the result is the difference
// of the first folded units that differ; a null argument is refused with the runtime's
// comparison error value.
extern "C" int _wcsicmp(const WCHAR* left, const WCHAR* right) {
  constexpr int kComparisonError = 0x7FFFFFFF;
  if (!left || !right) return kComparisonError;
  auto fold = [](WCHAR unit) { return unit >= u'A' && unit <= u'Z' ? WCHAR(unit - u'A' + u'a') : unit; };
  size_t i = 0;
  while (left[i] && fold(left[i]) == fold(right[i])) ++i;
  return int(fold(left[i])) - int(fold(right[i]));
}
