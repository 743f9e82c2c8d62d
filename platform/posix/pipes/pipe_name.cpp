#include "platform/posix/pipes/pipe_name.h"

#include <string_view>

#include "platform/posix/core/machine_root.h"
#include "platform/posix/core/object_name.h"
#include "platform/posix/text/case_fold.h"
#include "platform/posix/text/ignore_case.h"

namespace hcy {
namespace {

// `name` folded code point by code point; lone surrogates have no case and stay as they are.
std::u16string Folded(std::u16string_view name) {
  std::u16string folded;
  char16_t units[2];
  for (size_t i = 0; i < name.size();) {
    char32_t codePoint = DecodeUtf16(name.data(), name.size(), &i);
    folded.append(units, EncodeUtf16(IsSurrogate(codePoint) ? codePoint : FoldCase(codePoint), units));
  }
  return folded;
}

}  // namespace

DWORD ParsePipeName(LPCWSTR path, PipeName* parsed) {
  if (!path) return ERROR_INVALID_NAME;
  std::u16string_view full(path);
  // "\\.\" exactly (it has no letters), "pipe" in any case, a backslash, then the name.
  constexpr std::u16string_view kPrefix = u"\\\\.\\pipe\\";
  if (!StartsWithIgnoringCase(full, kPrefix) || full.size() == kPrefix.size()) return ERROR_INVALID_NAME;
  // The whole name, prefix included, is at most 256 characters.
  constexpr size_t kMaxPipeName = 256;
  if (full.size() > kMaxPipeName) return ERROR_FILENAME_EXCED_RANGE;
  parsed->folded = Folded(full.substr(kPrefix.size()));
  parsed->folderName = ObjectFileName(parsed->folded);
  return ERROR_SUCCESS;
}

std::string PipeObjectsFolder() {
  std::string root = MachineRoot();
  return root.empty() ? root : root + "/objects/pipe";
}

}  // namespace hcy
