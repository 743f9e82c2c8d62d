#include "tests/support/wire_bytes.h"

#include <string.h>

namespace hcy::test {

Bytes AsciiBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Utf16LeBytes(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return bytes;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes EndMarker() {
  Bytes marker = AsciiBytes("@@\rQv3_KTR_Port\n@@EOF\t");
  marker.push_back(0);
  return marker;
}

Bytes CancelMarker() {
  Bytes marker = AsciiBytes("@@\rQv3_KTR_Port\n@@CANCEL\t");
  marker.push_back(0);
  return marker;
}

Bytes EndTrailer(int32_t pages, const std::u16string& document) {
  Bytes trailer = EndMarker();
  Bytes page = AsciiBytes(std::to_string(pages) + "\t");
  trailer.insert(trailer.end(), page.begin(), page.end());
  Bytes field = Utf16LeBytes(u"yat" + document.substr(0, 2044));
  trailer.insert(trailer.end(), field.begin(), field.end());
  trailer.push_back(0x09);
  trailer.push_back(0x00);
  return trailer;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes PatternBytes(size_t count, uint32_t seed) {
  Bytes bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < count; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

}  // namespace hcy::test
