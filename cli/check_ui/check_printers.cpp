// The check's two printers, the same on both platforms.
#include <utility>

#include "cli/check_ui/check_machine.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "cli/spooler_client.h"

namespace hcy::cli {

// A failed add throws a CommandError that names the printer and ends the loop, so a first printer
// already added stays: nothing here takes it back.
void CheckMachine::AddPrinters() {
  for (const auto& [printer, port] :
       {std::pair{kCheckTestPrinter, kCheckTestPort}, std::pair{kCheckCancelPrinter, kCheckCancelPort}}) {
    DWORD error = AddRawPrinter(printer, port);
    if (error != ERROR_SUCCESS) {
      throw CommandError("cannot add the printer \"" + hcy::Narrow(printer) + "\": " + Win32ErrorText(error));
    }
  }
}

}  // namespace hcy::cli
