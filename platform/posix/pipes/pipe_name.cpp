#include "platform/posix/pipes/pipe_name.h"

#include <string_view>

#include "platform/posix/core/machine_root.h"
#include "platform/posix/core/object_name.h"
#include "platform/posix/text/case_fold.h"
#include "platform/posix/text/ignore_case.h"

namespace hcy {
namespace {

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUnits(char32_t codePoint, std::u16string* out) {
  if (codePoint < 0x10000) {
    out->push_back(char16_t(codePoint));
  } else {
    char32_t value = codePoint - 0x10000;
    out->push_back(char16_t(0xD800 + (value >> 10)));
    out->push_back(char16_t(0xDC00 + (value & 0x3FF)));
  }
}

// `name` folded code point by code point; lone surrogates have no case and stay as they are.
std::u16string Folded(std::u16string_view name) {
  std::u16string folded;
  for (size_t i = 0; i < name.size();) {
    char32_t codePoint = name[i];
    size_t units = 1;
    if (IsHigh(name[i]) && i + 1 < name.size() && IsLow(name[i + 1])) {
      codePoint = 0x10000 + ((char32_t(name[i]) - 0xD800) << 10) + (char32_t(name[i + 1]) - 0xDC00);
      units = 2;
    }
    AppendUnits(codePoint >= 0xD800 && codePoint <= 0xDFFF ? codePoint : FoldCase(codePoint), &folded);
    i += units;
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
