// The folder of the UI program's own log: one per account, inside the product
// data folder,
//   <data folder>\UI-<account SID>\zolUI_YYYYMMDD.log
// Every user may create entries in the data folder but none may remove or
// replace another user's, so a folder that is this account's own and no link
// cannot be swapped under the program; only its account (and administrators)
// may change what is in it.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

// "S-1-5-21-0-0-0-1000": the SID of this process's account in its text form;
// empty when the token cannot be read.
WideText AccountSidText();

// "UI-" and the SID text: the name of an account's log folder.
WideText LogFolderName(const WideText &sidText);

// Creates this account's log folder in `dataFolder` when missing and checks it:
// a folder, no reparse point, owned by this account. Returns its path, or empty
// with `*refusal` saying why the program may not log there.
WideText OpenOwnLogFolder(const WideText &dataFolder, std::string *refusal);

}  // namespace hcy::ui
