#include "platform/posix/text/ignore_case.h"

#include "platform/platform.h"
#include "platform/posix/text/case_fold.h"

namespace hcy {

char16_t FoldedUnit(char16_t unit) {
  if (IsSurrogate(unit)) return unit;
  // Simple folding keeps every code point of the Basic Multilingual Plane inside it.
  return static_cast<char16_t>(FoldCase(unit));
}

int CompareIgnoringCase(const char16_t* left, const char16_t* right) {
  for (size_t i = 0;; ++i) {
    int a = FoldedUnit(left[i]);
    int b = FoldedUnit(right[i]);
    if (a != b || a == 0) return a - b;
  }
}

bool EqualIgnoringCase(const char16_t* left, size_t leftLength, const char16_t* right, size_t rightLength) {
  if (leftLength != rightLength) return false;
  for (size_t i = 0; i < leftLength; ++i) {
    if (FoldedUnit(left[i]) != FoldedUnit(right[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.data(), prefix.size(), prefix.data(), prefix.size());
}

}  // namespace hcy
