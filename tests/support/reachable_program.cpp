#include "tests/support/reachable_program.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace hcy::test {
namespace {

bool IsSharedLibrary(const fs::path& file) {
  std::string name = file.filename().string();
  return name.size() > 3 && (name.compare(name.size() - 3, 3, ".so") == 0 || name.find(".so.") != std::string::npos);
}

}  // namespace

ReachableProgram::ReachableProgram(const std::string& program) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halcyra-program-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    why_ = "cannot create a temporary folder";
    return;
  }
  folder_ = pattern;
  // mkdtemp makes the folder 0700: open it to every account (the TMPDIR folder itself is
  // expected to be enterable, as /tmp is).
  if (chmod(folder_.c_str(), 0755) != 0) {
    why_ = "cannot open " + folder_ + " to other accounts";
    return;
  }

  std::error_code error;
  fs::path source(program);
  for (const fs::directory_entry& entry : fs::directory_iterator(source.parent_path(), error)) {
    if (!entry.is_regular_file() || !IsSharedLibrary(entry.path())) continue;
    fs::copy_file(entry.path(), folder_ / entry.path().filename(), fs::copy_options::overwrite_existing, error);
    if (error) {
      why_ = "cannot copy " + entry.path().string() + ": " + error.message();
      return;
    }
  }
  if (error) {
    why_ = "cannot list " + source.parent_path().string() + ": " + error.message();
    return;
  }
  std::string copy = (fs::path(folder_) / source.filename()).string();
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, error);
  if (error) {
    why_ = "cannot copy " + program + ": " + error.message();
    return;
  }
  // Copies keep the source's permission bits; make sure every account may read and run them.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
    chmod(entry.path().c_str(), 0755);
  }
  path_ = copy;
}

ReachableProgram::~ReachableProgram() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

}  // namespace hcy::test
