// Documents open on printer handles: StartDocPrinterW to EndDocPrinter or AbortPrinter.
#pragma once

#include "platform/platform.h"

namespace hcy::spooler {

// Ends the document open on `printer`, as EndDocPrinter does, when there is one.
// ClosePrinter calls it before the handle goes.
void EndOpenDocument(HANDLE printer);

}  // namespace hcy::spooler
