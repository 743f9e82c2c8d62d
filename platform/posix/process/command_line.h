// Command lines: one string that the platform splits into arguments, and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hcy {

// Splits a command line by the platform's rules. Arguments are separated by blanks and
// tabs. The first one, the program, runs to the first blank or tab outside double quotes;
// its quotes are removed and backslashes in it are plain characters, so a leading blank
// gives an empty first argument. In the others double quotes group and are removed, 2n
// backslashes before a quote stand for n backslashes (the quote groups), 2n+1 for n
// backslashes and a literal quote, backslashes before anything else for themselves, and
// two quotes inside a quoted part for one literal quote. An empty line gives no arguments.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// The command line that SplitCommandLine takes back apart into `arguments`. An empty first
// argument becomes nothing, so the line begins with a blank. A first argument that holds a
// double quote cannot be written so that it comes back whole; its quotes are dropped.
std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments);

}  // namespace hcy
