// Host file names for named kernel objects (mutexes, pipes) under <root>/objects/.
#pragma once

#include <string>
#include <string_view>

namespace hcy {

// An injective encoding of an object name as one host file name: '/', '%', '~', control
// characters and a leading '.' become "%XX", a lone surrogate "%uXXXX", the rest UTF-8.
// An encoding too long for a host file name is cut and completed by "~" and a 128-bit hash
// of the whole name, so distinct long names can share a file name; callers keep the full
// name in the object's file to tell them apart.
std::string ObjectFileName(std::u16string_view name);

}  // namespace hcy
