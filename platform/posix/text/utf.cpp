#include "platform/posix/text/utf.h"

#include "platform/platform_test.h"

namespace hcy {
namespace {

// The code point at text[*pos] (pos < size), moving *pos past it, or past the maximal
// ill-formed subpart, which decodes as U+FFFD.
char32_t NextOfUtf8(const unsigned char* text, size_t size, size_t* pos) {
  char32_t codePoint;
  bool wellFormed;
  *pos += DecodeUtf8(text + *pos, size - *pos, &codePoint, &wellFormed);
  return wellFormed ? codePoint : kReplacementCharacter;
}

// The code point at text[*pos]; a lone surrogate decodes as U+FFFD.
char32_t NextOfUtf16(const char16_t* text, size_t size, size_t* pos) {
  char32_t codePoint = DecodeUtf16(text, size, pos);
  return IsSurrogate(codePoint) ? kReplacementCharacter : codePoint;
}

template <typename Unit>
size_t Length(const Unit* text) {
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
  while (pos < utf8.size()) out.append(units, EncodeUtf16(NextOfUtf8(bytes, utf8.size(), &pos), units));
  return out;
}

std::string Utf8FromWide(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  size_t pos = 0;
  char bytes[4];
  while (pos < wide.size()) out.append(bytes, EncodeUtf8(NextOfUtf16(wide.data(), wide.size(), &pos), bytes));
  return out;
}

// Converts terminated `text` into `out` (capacity > 0) and terminates it, stopping before a
// character that would not fit whole, so the output never ends in half of a surrogate pair
// or of a multi-byte sequence. `encodeNext` writes the next character's units.
template <typename In, typename Out, typename EncodeNext>
size_t ConvertWhole(const In* text, Out* out, size_t capacity, EncodeNext encodeNext) {
  size_t written = 0;
  if (text) {
    size_t size = Length(text);
    size_t pos = 0;
    Out units[4];
    while (pos < size) {
      size_t count = encodeNext(text, size, &pos, units);
      if (written + count > capacity - 1) break;
      for (size_t i = 0; i < count; ++i) out[written++] = units[i];
    }
  }
  out[written] = 0;
  return written;
}

}  // namespace hcy

extern "C" size_t PlatformUtf8ToWide(const char* text, WCHAR* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  return hcy::ConvertWhole(text, out, capacity, [](const char* in, size_t size, size_t* pos, WCHAR* units) {
    return EncodeUtf16(hcy::NextOfUtf8(reinterpret_cast<const unsigned char*>(in), size, pos), units);
  });
}

extern "C" size_t PlatformWideToUtf8(const WCHAR* text, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  return hcy::ConvertWhole(text, out, capacity, [](const WCHAR* in, size_t size, size_t* pos, char* units) {
    return EncodeUtf8(hcy::NextOfUtf16(in, size, pos), units);
  });
}
