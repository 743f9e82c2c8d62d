// Environment blocks: NAME=VALUE strings, each terminated, ended by an empty string.
#pragma once

#include <string>
#include <vector>

namespace hcy {

// The strings of a block of UTF-16 (`wide`) or of ANSI (UTF-8) characters, as UTF-8.
std::vector<std::string> EnvironmentFromBlock(const void* block, bool wide);

// The process's own environment, as UTF-8 strings.
std::vector<std::string> ProcessEnvironment();

}  // namespace hcy
