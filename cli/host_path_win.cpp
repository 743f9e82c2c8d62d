// Windows paths on Windows: the path is the file's own, in UTF-8 for the C++ library.
#include "cli/data_folder.h"

namespace hcy::cli {

std::string HostPathOf(const hcy::WideString& windowsPath) { return hcy::Narrow(windowsPath); }

}  // namespace hcy::cli
