// The encoding rules of Unicode text, once for the whole product: UTF-16 surrogate pairs and
// UTF-8 sequences, one code point at a time. Header-only and free of any platform call, so
// the monitor (through platform.h, on Windows too), the Linux platform layer and the tools
// share one definition of each rule. What to do with ill-formed text is the caller's
// choice; these functions only report it.
#pragma once

#include <stddef.h>

// Units are taken as unsigned numbers so that wchar_t (Windows) and char16_t (the Linux
// layer) units both fit.
inline bool IsHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline bool IsSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
inline bool IsSurrogatePair(unsigned high, unsigned low) { return IsHighSurrogate(high) && IsLowSurrogate(low); }

// The code point of a surrogate pair (IsSurrogatePair(high, low)).
inline char32_t CodePointOfPair(unsigned high, unsigned low) {
  return char32_t(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

// Writes the UTF-16 form of `codePoint` (at most U+10FFFF) to `out` and returns its units:
// 1, or 2 (a surrogate pair) above U+FFFF.
template <typename Unit>
size_t EncodeUtf16(char32_t codePoint, Unit* out) {
  if (codePoint < 0x10000) {
    out[0] = Unit(codePoint);
    return 1;
  }
  char32_t offset = codePoint - 0x10000;
  out[0] = Unit(0xD800 + (offset >> 10));
  out[1] = Unit(0xDC00 + (offset & 0x3FF));
  return 2;
}

// Reads the code point at text[*at] (*at < length) and moves *at past it. A surrogate pair
// gives its code point; an unpaired surrogate is returned as it stands, for the caller to
// refuse, replace or keep (IsSurrogate tells it). For terminated text `length` may be
// SIZE_MAX: the terminator never pairs, so nothing past it is read.
template <typename Unit>
char32_t DecodeUtf16(const Unit* text, size_t length, size_t* at) {
  unsigned unit = unsigned(text[(*at)++]);
  if (IsHighSurrogate(unit) && *at < length && IsLowSurrogate(unsigned(text[*at]))) {
    return CodePointOfPair(unit, unsigned(text[(*at)++]));
  }
  return char32_t(unit);
}

// Writes the UTF-8 form of `codePoint` (at most U+10FFFF) to `out` and returns its bytes (1 to 4).
inline size_t EncodeUtf8(char32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = char(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = char(0xC0 | (codePoint >> 6));
    out[1] = char(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = char(0xE0 | (codePoint >> 12));
    out[1] = char(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = char(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (codePoint >> 18));
  out[1] = char(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = char(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = char(0x80 | (codePoint & 0x3F));
  return 4;
}

// Reads one UTF-8 sequence at `text` (`left` > 0 bytes available; SIZE_MAX for terminated
// text: a terminator ends every sequence, and nothing past it is read). Returns the bytes it
// took. A well-formed sequence (no overlong form, no encoded surrogate, nothing above
// U+10FFFF) sets *codePoint and *wellFormed; an ill-formed one clears *wellFormed and takes
// its maximal ill-formed subpart, at least one byte, so that each subpart can become one
// replacement character.
inline size_t DecodeUtf8(const unsigned char* text, size_t left, char32_t* codePoint, bool* wellFormed) {
  unsigned char lead = text[0];
  *wellFormed = false;
  if (lead < 0x80) {
    *codePoint = lead;
    *wellFormed = true;
    return 1;
  }
  size_t length;
  unsigned char low = 0x80;   // allowed range of the first trailing byte
  unsigned char high = 0xBF;
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= left) return i;
    unsigned char next = text[i];
    if (next < low || next > high) return i;  // the byte starts the next sequence
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3Fu);
  }
  *codePoint = value;
  *wellFormed = true;
  return length;
}

// U+FFFD, which stands in for text that a conversion could not carry over.
constexpr char32_t kReplacementCharacter = 0xFFFD;
