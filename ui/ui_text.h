// Small text helpers of the UI program: paths.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

// A path joined with one backslash between its parts.
WideText JoinPath(const WideText& folder, const WideText& name);

}  // namespace hcy::ui
