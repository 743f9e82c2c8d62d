// The pieces of the commands' help texts that differ by platform. On Linux a command works
// on a machine root chosen with --root, and root is the administrator; halcyra.exe works on
// the system's spooler, has no machine root, and its administrators are Windows's.
#pragma once

#include <cstddef>
#include <string>

namespace hcy::cli {

#if defined(_WIN32)
inline constexpr char kRootUsage[] = "";
inline constexpr char kRootUsageBlank[] = "";
inline constexpr char kAdministrator[] = "an administrator";
inline constexpr char kAdministratorIsRoot[] = "";
inline constexpr char kAnAdministrator[] = "an administrator";
#else
// After "halcyra " in a usage line: the --root option every command takes.
inline constexpr char kRootUsage[] = "[--root DIR] ";
// Blanks as wide as kRootUsage, keeping a usage's continuation lines under its options.
inline constexpr char kRootUsageBlank[] = "             ";
// Who has an administrator's rights, as in "unless run as root".
inline constexpr char kAdministrator[] = "root";
// Follows "an administrator" to say who that is.
inline constexpr char kAdministratorIsRoot[] = ", that is root";
// An administrator as an error message names one.
inline constexpr char kAnAdministrator[] = "an administrator (root)";
#endif

// The --root option's line in a command's list of options, its text starting in column
// `column` as the other options' texts do; empty on Windows.
inline std::string RootOptionLine(size_t column) {
#if defined(_WIN32)
  (void)column;
  return {};
#else
  std::string line = "  --root DIR";
  line.resize(column, ' ');
  return line + "the machine root (see 'halcyra --help')\n";
#endif
}

}  // namespace hcy::cli
