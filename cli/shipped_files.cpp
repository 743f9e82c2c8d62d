#include "cli/shipped_files.h"

#include <string>
#include <system_error>

#include "cli/options.h"

namespace hcy::cli {

namespace fs = std::filesystem;

fs::path FindShippedFile(const char* what, const char* name, const char* installed) {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw CommandError("cannot find the halcyra executable: " + error.message());
  const fs::path candidates[] = {self.parent_path() / name, self.parent_path() / installed / name};
  for (const auto& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  throw CommandError(std::string(what) + " " + name + " not found (looked in " + candidates[0].parent_path().string() +
                     " and " + candidates[1].parent_path().lexically_normal().string() + ")");
}

}  // namespace hcy::cli
