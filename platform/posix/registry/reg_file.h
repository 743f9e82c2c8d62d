// The registry file: HKEY_LOCAL_MACHINE in the text form of an exported .reg file.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Corvantis]
//   "InstallDir"="C:\\Program Files\\Halcyra"
//   @="default value"
//   "Count"=dword:0000001e
//   "Blob"=hex:01,02,03
//   "Path"=hex(2):25,00,41,00,00,00
//
// UTF-8 text, LF line ends (CR LF is read too). Every key has a section of its own, also
// an empty one, parents before children. Strings escape only \\ and \". `hex(N):` carries
// any type N as bytes; long hex data continues on the next line after a trailing
// backslash. A REG_SZ is written as "text" only when that gives back exactly its bytes (a
// well-formed UTF-16 string with one terminator at its end and no line break); any other
// REG_SZ is written as hex(1):. Lines starting with ';' are comments.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/registry/registry_tree.h"

namespace hcy {

struct RegFileError {
  size_t line = 0;   // 1-based
  std::string what;  // what was wrong there, for an administrator
};

// Reads the whole text into `root` (which should be empty). False with the first fault
// found; `root` is then incomplete and must not be used.
bool ParseRegFile(std::string_view text, RegKeyRecord& root, RegFileError& error);

// The text form of the tree; last write times are not part of it.
std::string WriteRegFile(const RegKeyRecord& root);

// Whether the file can carry a key or value name unchanged: valid UTF-16 without CR or LF.
// Key names must also be non-empty and free of backslashes (the path separator).
bool RegFileCanHoldValueName(std::u16string_view name);
bool RegFileCanHoldKeyName(std::u16string_view name);

}  // namespace hcy
