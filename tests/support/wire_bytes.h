// The monitor's endings as bytes, for building and checking job streams in tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace hcy::test {

using Bytes = std::vector<unsigned char>;

// "@@\rQv3_KTR_Port\n@@EOF\t" with its terminator.
Bytes EndMarker();
// "@@\rQv3_KTR_Port\n@@CANCEL\t" with its terminator.
Bytes CancelMarker();
// The end trailer the monitor sends for `pages` and `document`: end marker, "%d\t",
// "yat" + document in UTF-16LE (cut to 2044 characters, as the monitor cuts it), 09 00.
Bytes EndTrailer(int32_t pages, const std::u16string& document);

Bytes Concat(std::initializer_list<Bytes> parts);
Bytes AsciiBytes(const std::string& text);
// `text` in UTF-16LE, two bytes a code unit.
Bytes Utf16LeBytes(const std::u16string& text);
// `bytes` as a string, to compare with what a test pipe received.
std::string AsString(const Bytes& bytes);
// Deterministic pseudo-random bytes.
Bytes PatternBytes(size_t count, uint32_t seed);

}  // namespace hcy::test
