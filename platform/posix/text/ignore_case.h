// Comparisons of UTF-16 text that ignore case, unit by unit (string compares, registry
// names, file and device names, search patterns). Each code unit is taken in its simple case
// folding (case_fold.h), the one table behind every comparison here that ignores case, so
// they agree on which letters of the Basic Multilingual Plane are the same. One unit maps to
// one unit and surrogates stand for themselves, so "STRASSE" and "straße" differ and letters
// beyond the Basic Multilingual Plane keep their case. CompareStringW and pipe names fold the
// same table by code point instead, so there those letters are matched too; the C runtime's
// _wcsicmp folds A to Z alone, as its "C" locale does.
#pragma once

#include <stddef.h>

#include <string_view>

namespace hcy {

char16_t FoldedUnit(char16_t unit);

// Negative, 0 or positive as `left` sorts before, equal to or after `right` when both are
// folded: the difference of the first folded units that differ; the shorter of two strings
// that agree to its end sorts first.
int CompareIgnoringCase(const char16_t* left, const char16_t* right);

bool EqualIgnoringCase(const char16_t* left, size_t leftLength, const char16_t* right, size_t rightLength);

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix);

}  // namespace hcy
