#include "platform/posix/text/utf.h"

#include "platform/platform_test.h"

namespace hcy {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at text[*pos] (pos < size) and moves *pos past it, or past the
// maximal ill-formed subpart, which decodes as U+FFFD.
char32_t DecodeUtf8(const unsigned char* text, size_t size, size_t* pos) {
  unsigned char lead = text[*pos];
  ++*pos;
  if (lead < 0x80) return lead;
  int trailing;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first trailing byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 0; i < trailing; ++i) {
    if (*pos >= size) return kReplacement;
    unsigned char byte = text[*pos];
    unsigned char min = i == 0 ? low : 0x80;
    unsigned char max = i == 0 ? high : 0xBF;
    if (byte < min || byte > max) return kReplacement;  // the byte starts the next unit
    value = (value << 6) | (byte & 0x3Fu);
    ++*pos;
  }
  return value;
}

// Decodes the code point at text[*pos]; a lone surrogate decodes as U+FFFD.
char32_t DecodeUtf16(const char16_t* text, size_t size, size_t* pos) {
  char16_t unit = text[*pos];
  ++*pos;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit <= 0xDBFF && *pos < size && text[*pos] >= 0xDC00 && text[*pos] <= 0xDFFF) {
    char32_t low = text[*pos];
    ++*pos;
    return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
  }
  return kReplacement;
}

size_t EncodeUtf16(char32_t value, char16_t out[2]) {
  if (value < 0x10000) {
    out[0] = static_cast<char16_t>(value);
    return 1;
  }
  value -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (value >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (value & 0x3FF));
  return 2;
}

size_t EncodeUtf8(char32_t value, char out[4]) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (value < 0x800) {
    out[0] = static_cast<char>(0xC0 | (value >> 6));
    out[1] = static_cast<char>(0x80 | (value & 0x3F));
    return 2;
  }
  if (value < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (value >> 12));
    out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (value & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (value >> 18));
  out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (value & 0x3F));
  return 4;
}

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

size_t Length(const WCHAR* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace

std::u16string WideFromUtf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t pos = 0;
  char16_t units[2];
  while (pos < utf8.size()) out.append(units, EncodeUtf16(DecodeUtf8(bytes, utf8.size(), &pos), units));
  return out;
}

std::string Utf8FromWide(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  size_t pos = 0;
  char bytes[4];
  while (pos < wide.size()) out.append(bytes, EncodeUtf8(DecodeUtf16(wide.data(), wide.size(), &pos), bytes));
  return out;
}

}  // namespace hcy

// Both stop before a character that would not fit whole, so the output never ends in half
// of a surrogate pair or of a multi-byte sequence.
extern "C" size_t PlatformUtf8ToWide(const char* text, WCHAR* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  size_t written = 0;
  if (text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t size = hcy::Length(text);
    size_t pos = 0;
    char16_t units[2];
    while (pos < size) {
      size_t count = hcy::EncodeUtf16(hcy::DecodeUtf8(bytes, size, &pos), units);
      if (written + count > capacity - 1) break;
      for (size_t i = 0; i < count; ++i) out[written++] = units[i];
    }
  }
  out[written] = 0;
  return written;
}

extern "C" size_t PlatformWideToUtf8(const WCHAR* text, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  size_t written = 0;
  if (text) {
    size_t size = hcy::Length(text);
    size_t pos = 0;
    char bytes[4];
    while (pos < size) {
      size_t count = hcy::EncodeUtf8(hcy::DecodeUtf16(text, size, &pos), bytes);
      if (written + count > capacity - 1) break;
      for (size_t i = 0; i < count; ++i) out[written++] = bytes[i];
    }
  }
  out[written] = 0;
  return written;
}
