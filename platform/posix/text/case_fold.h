// Unicode simple case folding (the one-to-one mappings of the Unicode case-folding data):
// every character that has a case partner maps to one chosen member of its case class, so
// two strings are equal without regard to case exactly when their folded forms are equal.
#pragma once

namespace hcy {

// The folded form of a code point; code points without a mapping map to themselves.
char32_t FoldCase(char32_t codePoint);

}  // namespace hcy
