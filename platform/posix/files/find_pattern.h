// The file-name patterns of FindFirstFileW, matched as Windows matches them.
#pragma once

#include <string_view>

namespace hcy {

// Whether `name` matches `pattern`, without regard to case. `*` matches any run of
// characters and `?` any one character, with the DOS refinements Windows applies:
// - `*` right before a `.` does not run past the name's last dot, so "*.log" wants the
//   extension "log";
// - `?` matches nothing at a dot or at the end of the name, so "file?.txt" matches
//   "file.txt";
// - a `.` before `?`, `*` or the end of the pattern also matches the end of the name, so
//   "*.*" matches every name and "*." the names without a dot.
bool MatchesSearchPattern(std::u16string_view pattern, std::u16string_view name);

// Whether `pattern` holds a wildcard (`*` or `?`).
bool HasWildcards(std::u16string_view pattern);

}  // namespace hcy
