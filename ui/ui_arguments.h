// The UI program's command line, as the monitor builds it:
//   <empty> <pipe name> <Ready name> <Cancel name> "<product data folder>" <job id>
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

struct UiArguments {
  WideText pipeName;    // \\.\pipe\<name>-<17 digits>
  WideText readyName;
  WideText cancelName;
  WideText dataFolder;  // may be empty: the program then finds the folder itself
  DWORD jobId = 0;
  WideText stamp;       // the 17 digits that end the pipe name
};

enum class ArgumentsVerdict { Valid, Help, Invalid };

// Takes argv as CommandLineToArgvW splits the command line. Argument 0 (empty when the
// monitor starts the program, the program's path when run by hand) is not looked at.
// Valid: exactly five more arguments; the pipe name a local pipe path ending in a hyphen
// and 17 digits; non-empty mutex names; a job id of decimal digits within 32 bits. Help:
// "--help", "-h" or "/?" as the only argument. Invalid: anything else, with `problem`
// naming what was wrong.
ArgumentsVerdict ParseUiArguments(int argc, const LPWSTR* argv, UiArguments* arguments, std::string* problem);

// What --help prints.
const char* UiUsage();

}  // namespace hcy::ui
