// Case mapping of UTF-16 code units for comparisons that ignore case (string compares,
// file names). Covers ASCII and the simple lowercase mapping of the Latin, Greek, Cyrillic,
// Armenian, Georgian, Coptic, Glagolitic and full-width letters of the Basic Multilingual
// Plane; other units, surrogates included, map to themselves. One unit maps to one unit,
// so "STRASSE" and "straße" differ.
#pragma once

#include <stddef.h>

namespace hcy {

char16_t SimpleLowercase(char16_t unit);

// Negative, 0 or positive as `left` sorts before, equal to or after `right` when both are
// taken in lower case; the shorter of two strings that agree to its end sorts first.
int CompareIgnoringCase(const char16_t* left, const char16_t* right);

bool EqualIgnoringCase(const char16_t* left, size_t leftLength, const char16_t* right, size_t rightLength);

}  // namespace hcy
