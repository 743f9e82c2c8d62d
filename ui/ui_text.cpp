#include "ui/ui_text.h"

namespace hcy::ui {

WideText JoinPath(const WideText& folder, const WideText& name) {
  if (folder.empty()) return name;
  if (folder.back() == HCY_TEXT('\\')) return folder + name;
  return folder + HCY_TEXT("\\") + name;
}

}  // namespace hcy::ui
