// UTF-8 <-> UTF-16 conversion inside the layer. Ill-formed input (stray or truncated
// UTF-8 sequences, overlong forms, encoded surrogates, lone UTF-16 surrogates) becomes
// U+FFFD, one per maximal ill-formed subpart, so every input converts.
#pragma once

#include <string>
#include <string_view>

namespace hcy {

std::u16string WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::u16string_view wide);

}  // namespace hcy
