// zolMonitorUI.exe: the reference UI program of the Halcyra port monitor.
#include "platform/platform.h"
#include "ui/ui_program.h"

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return hcy::ui::kExitBadArguments;
  int status = hcy::ui::RunUiProgram(argc, argv);
  LocalFree(argv);
  return status;
}
