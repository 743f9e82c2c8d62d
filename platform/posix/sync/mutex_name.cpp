#include "platform/posix/sync/mutex_name.h"

#include <string_view>

#include "platform/posix/core/machine_root.h"
#include "platform/posix/core/object_name.h"
#include "platform/posix/text/ignore_case.h"

namespace hcy {

DWORD ParseMutexName(LPCWSTR name, MutexName* parsed) {
  std::u16string_view full(name);
  if (full.size() > MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  std::u16string_view object = full;
  for (std::u16string_view prefix : {std::u16string_view(u"Global\\"), std::u16string_view(u"Local\\")}) {
    if (StartsWithIgnoringCase(full, prefix)) {
      object = full.substr(prefix.size());
      if (object.empty()) return ERROR_INVALID_NAME;
      break;
    }
  }
  if (object.find(u'\\') != std::u16string_view::npos) return ERROR_PATH_NOT_FOUND;
  parsed->object.assign(object);
  parsed->fileName = ObjectFileName(object);
  return ERROR_SUCCESS;
}

std::string MutexFolder() {
  std::string root = MachineRoot();
  return root.empty() ? root : root + "/objects/Global";
}

}  // namespace hcy
