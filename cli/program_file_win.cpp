/*
 * Finds the running program's own path and splits Windows paths at their last separator, so a
 * caller can pass ProgramFile's result to FolderOf and reach files shipped beside the program.
 */
#include "cli/program_file_win.h"

#include <vector>

#include "cli/error_text.h"
#include "cli/options.h"

namespace hcy::cli {

hcy::WideString ProgramFile() {
  std::vector<WCHAR> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw CommandError("cannot find halcyra's own file: " + Win32ErrorText(GetLastError()));
    // A length equal to the buffer size means the path was cut, so the buffer doubles, from 260 to
    // 520 and on.
    if (length < path.size()) return hcy::WideString(path.data(), length);
    path.resize(path.size() * 2);
  }
}

hcy::WideString FolderOf(const hcy::WideString& file) {
  size_t slash = file.find_last_of(L"\\/");
  return slash == hcy::WideString::npos ? hcy::WideString(L".") : file.substr(0, slash);
}

hcy::WideString FileNameOf(const hcy::WideString& file) {
  size_t slash = file.find_last_of(L"\\/");
  return slash == hcy::WideString::npos ? file : file.substr(slash + 1);
}

}  // namespace hcy::cli
