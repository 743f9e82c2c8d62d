// Locale comparison. Windows orders strings linguistically here; this layer compares code
// points (after case folding with NORM_IGNORECASE). Equality, which is all the monitor asks
// of it, is the same either way for the names it compares.
#include "platform/platform.h"
#include "platform/posix/text/case_fold.h"

namespace {

bool KnownLocale(LCID locale) {
  return locale == 0 || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_USER_DEFAULT ||
         locale == LOCALE_INVARIANT;
}

size_t Length(LPCWSTR text, int chars) {
  if (chars >= 0) return size_t(chars);
  size_t length = 0;  // any negative count: the text is terminated
  while (text[length]) ++length;
  return length;
}

}  // namespace

extern "C" int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR left, int leftChars,
                                     LPCWSTR right, int rightChars) {
  if (!left || !right || !KnownLocale(locale)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~NORM_IGNORECASE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  bool ignoreCase = (flags & NORM_IGNORECASE) != 0;
  size_t leftLength = Length(left, leftChars);
  size_t rightLength = Length(right, rightChars);
  size_t l = 0;
  size_t r = 0;
  while (l < leftLength && r < rightLength) {
    char32_t a = DecodeUtf16(left, leftLength, &l);
    char32_t b = DecodeUtf16(right, rightLength, &r);
    // An unpaired surrogate stands for itself.
    if (ignoreCase) {
      a = hcy::FoldCase(a);
      b = hcy::FoldCase(b);
    }
    if (a != b) return a < b ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (l < leftLength) return CSTR_GREATER_THAN;
  if (r < rightLength) return CSTR_LESS_THAN;
  return CSTR_EQUAL;
}
