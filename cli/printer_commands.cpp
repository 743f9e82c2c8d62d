// halcyra add-printer, delete-printer and printers: the spooler's printers through its
// client API (AddPrinterW, DeletePrinter, EnumPrintersW), as any program on the machine
// sees and changes them.
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/error_text.h"
#include "cli/help_text.h"
#include "cli/running_spooler.h"
#include "cli/spooler_client.h"
#include "cli/table.h"
#include "platform/platform_cxx.h"
#include "tooltext/json_string.h"

namespace hcy::cli {
namespace {

// Adds, deletes and lists printers through the spooler's client API. Each command parses its
// arguments, applies the machine root, creates a RunningSpooler and reports unloaded monitors
// before its first printer call, an order the three share. The add and delete commands get their
// name from ParsePrinterName, which takes a callback for options of their own, and word most
// failures through PrinterErrorText. The listing fetches level 2 records into one buffer and hands
// them to the table or the JSON printer.
void PrintAddPrinterUsage() {
  printf(
      "Usage: halcyra %sadd-printer NAME --port PORT\n"
      "\n"
      "Adds printer NAME on port PORT (any port of the spooler, see 'halcyra ports --all'),\n"
      "with the spooler's raw driver: its jobs reach the port byte for byte. Needs an\n"
      "administrator%s. A printer name has at most 220 characters and no comma\n"
      "or backslash.\n"
      "\n"
      "Options:\n"
      "  --port PORT  the port the printer prints to\n"
      "%s"
      "  -h, --help   show this help\n",
      kRootUsage, kAdministratorIsRoot, RootOptionLine(15).c_str());
}

void PrintDeletePrinterUsage() {
  printf(
      "Usage: halcyra %sdelete-printer NAME\n"
      "\n"
      "Deletes printer NAME. A printer that still has jobs takes no new one and goes when its\n"
      "last job has ended. Needs an administrator%s.\n"
      "\n"
      "Options:\n"
      "%s"
      "  -h, --help   show this help\n",
      kRootUsage, kAdministratorIsRoot, RootOptionLine(15).c_str());
}

void PrintPrintersUsage() {
  printf(
      "Usage: halcyra %sprinters [--json]\n"
      "\n"
      "Lists the spooler's printers: name, port, driver, status (ready, printing, paused,\n"
      "error, pending-deletion) and the number of jobs each has.\n"
      "\n"
      "Options:\n"
      "  --json       a JSON array of the printers\n"
      "%s"
      "  -h, --help   show this help\n",
      kRootUsage, RootOptionLine(15).c_str());
}

// What a result code means for a printer command; the general meaning for the rest.
std::string PrinterErrorText(DWORD code) {
  // ERROR_INVALID_PRINTER_NAME is worded here as a malformed name, which fits adding;
  // RunDeletePrinter handles that code itself when opening, where it means that no such printer
  // exists.
  switch (code) {
    case ERROR_ACCESS_DENIED:
      return Win32ErrorText(code, std::string("access denied: needs ") + kAnAdministrator);
    case ERROR_INVALID_PRINTER_NAME:
      return Win32ErrorText(code,
                            "the printer name is invalid: empty, longer than 220 characters, or with a comma "
                            "or backslash");
    case ERROR_UNKNOWN_PORT:
      return Win32ErrorText(code, "no monitor has that port; 'halcyra ports --all' lists them");
    default:
      return Win32ErrorText(code);
  }
}

// The single NAME of a printer command, with its other options taken by `option`.
template <typename Option>
std::string ParsePrinterName(Context& context, const std::vector<std::string>& args, const char* command, bool* help,
                             Option option) {
  // The name is complete only when *help stays false: help returns at once, with whatever was read
  // so far and none of the checks after the loop. Callers must therefore test help before using
  // the name.
  std::string name;
  bool haveName = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      *help = true;
      return name;
    }
    if (TakeValue(args, &i, "--root", command, &context.root)) continue;
    // The callback gets the index itself, so it can step over a value, and returns true when it
    // took the argument. It must run before the dash test, which would otherwise refuse "--port"
    // as unexpected.
    if (option(&i)) continue;
    if (!args[i].empty() && args[i][0] == '-') throw UsageError("unexpected argument '" + args[i] + "'", command);
    if (haveName) throw UsageError("more than one printer name given", command);
    name = args[i];
    // A flag rather than name.empty(), so that an empty name is told apart from a missing one and
    // a second name after "" is still refused.
    haveName = true;
  }
  if (!haveName) throw UsageError("no printer name given", command);
  if (name.empty()) throw UsageError("the printer name is empty", command);
  RequireUtf8(name, "the printer name", command);
  return name;
}

// The records hold pointers to their strings, so the buffer they were fetched into must outlive
// this call. The first row is the heading, and each later row needs the same five cells in the
// same order.
void PrintPrinterTable(const PRINTER_INFO_2W* printers, DWORD count) {
  std::vector<std::vector<std::string>> rows = {{"NAME", "PORT", "DRIVER", "STATUS", "JOBS"}};
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2W& printer = printers[i];
    rows.push_back({TextOf(printer.pPrinterName), TextOf(printer.pPortName), TextOf(printer.pDriverName),
                    PrinterStatusText(printer.Status), std::to_string(printer.cJobs)});
  }
  PrintTable(rows);
}

// Writes one object per line. "status" is the readable text and "statusBits" the unchanged number
// behind it, so a script can test single bits.
void PrintPrinterJson(const PRINTER_INFO_2W* printers, DWORD count) {
  printf("[");
  for (DWORD i = 0; i < count; ++i) {
    const PRINTER_INFO_2W& printer = printers[i];
    // The comma goes before each record but the first, which leaves none trailing after the last.
    printf("%s\n  {\"name\": %s, \"port\": %s, \"driver\": %s, \"status\": %s, \"statusBits\": %u, \"jobs\": %u}",
           i ? "," : "", hcy::JsonString(TextOf(printer.pPrinterName)).c_str(),
           hcy::JsonString(TextOf(printer.pPortName)).c_str(), hcy::JsonString(TextOf(printer.pDriverName)).c_str(),
           hcy::JsonString(PrinterStatusText(printer.Status)).c_str(), static_cast<unsigned>(printer.Status),
           static_cast<unsigned>(printer.cJobs));
  }
  // With no printers this closes the array on the same line, giving "[]"; otherwise the bracket
  // gets a line of its own.
  printf("%s]\n", count ? "\n" : "");
}

}  // namespace

int RunAddPrinter(Context& context, const std::vector<std::string>& args) {
  bool help = false;
  // Optional, so that a missing --port and an empty port name get different messages.
  std::optional<std::string> port;
  std::string name = ParsePrinterName(context, args, "add-printer", &help,
                                      [&](size_t* i) { return TakeValue(args, i, "--port", "add-printer", &port); });
  if (help) {
    PrintAddPrinterUsage();
    return 0;
  }
  // Checked only after help, so that "add-printer --help" works without a port.
  if (!port) throw UsageError("no port given (--port PORT)", "add-printer");
  if (port->empty()) throw UsageError("the port name is empty", "add-printer");
  RequireUtf8(*port, "the port name", "add-printer");
  UseExistingMachineRoot(context);

  RunningSpooler spooler;
  ReportUnloadedMonitors();
  DWORD error = AddRawPrinter(hcy::Wide(name), hcy::Wide(*port));
  // This conflict concerns the name alone, so the message leaves out the port that the general one
  // below includes.
  if (error == ERROR_PRINTER_ALREADY_EXISTS) {
    throw CommandError("cannot add printer \"" + name + "\": " + Win32ErrorText(error));
  }
  if (error != ERROR_SUCCESS) {
    throw CommandError("cannot add printer \"" + name + "\" on " + *port + ": " + PrinterErrorText(error));
  }
  printf("Added printer \"%s\" on %s\n", name.c_str(), port->c_str());
  return 0;
}

int RunDeletePrinter(Context& context, const std::vector<std::string>& args) {
  bool help = false;
  // There are no further options, so the callback takes nothing and any other argument with a
  // leading dash is refused.
  std::string name = ParsePrinterName(context, args, "delete-printer", &help, [](size_t*) { return false; });
  if (help) {
    PrintDeletePrinterUsage();
    return 0;
  }
  UseExistingMachineRoot(context);

  RunningSpooler spooler;
  ReportUnloadedMonitors();
  PrinterHandle printer;
  // Deleting needs administer access on the handle, so a caller without it may be refused here
  // already, before DeletePrinter.
  if (!printer.Open(name, PRINTER_ALL_ACCESS)) {
    // Read at once, before building the message can make calls that change the thread's last
    // error.
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_PRINTER_NAME) {
      throw CommandError("no printer \"" + name + "\": " + Win32ErrorText(error) + "; 'halcyra printers' lists them");
    }
    throw CommandError("cannot delete printer \"" + name + "\": " + PrinterErrorText(error));
  }
  if (!DeletePrinter(printer.get())) {
    throw CommandError("cannot delete printer \"" + name + "\": " + PrinterErrorText(GetLastError()));
  }
  // A printer with jobs stays, marked, until its last job has ended.
  std::vector<BYTE> buffer;
  // Starts at 0, so a sizing call that fails without reporting a size leads to the plain message
  // at the end.
  DWORD needed = 0;
  // Meant to fail for want of a buffer; only the size it stores in needed matters. The handle
  // stays open after DeletePrinter, which is what lets the printer still be queried.
  GetPrinterW(printer.get(), 2, nullptr, 0, &needed);
  buffer.assign(needed, 0);
  // Taken after assign, which may move the buffer's storage.
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  // The order of the tests matters: info is read only once the buffer is known to hold a whole
  // record and the second call has filled it. If a test fails, the printer is reported as deleted.
  if (needed >= sizeof(PRINTER_INFO_2W) && GetPrinterW(printer.get(), 2, buffer.data(), needed, &needed) &&
      (info->Status & PRINTER_STATUS_PENDING_DELETION) && info->cJobs > 0) {
    // One job reads "goes when its 1 job has ended", three read "goes when its 3 jobs have ended".
    printf("Printer \"%s\" takes no new job and goes when its %u job%s ended\n", name.c_str(),
           static_cast<unsigned>(info->cJobs), info->cJobs == 1 ? " has" : "s have");
    return 0;
  }
  printf("Deleted printer \"%s\"\n", name.c_str());
  return 0;
}

int RunPrinters(Context& context, const std::vector<std::string>& args) {
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintPrintersUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "printers", &context.root)) continue;
    if (args[i] == "--json") {
      json = true;
      continue;
    }
    throw UsageError("unexpected argument '" + args[i] + "'", "printers");
  }
  UseExistingMachineRoot(context);

  RunningSpooler spooler;
  // Kept for the exit status: the printers are still listed, but the command then returns 1.
  bool unloaded = ReportUnloadedMonitors();
  std::vector<BYTE> buffer;
  DWORD count = 0;
  bool listed = FetchRecords(
      [](LPBYTE records, DWORD size, LPDWORD needed, LPDWORD returned) {
        // Level 2 must match the PRINTER_INFO_2W cast below.
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, records, size, needed, returned);
      },
      &buffer, &count);
  if (!listed) throw CommandError("cannot list the printers: " + Win32ErrorText(GetLastError()));
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  // Tested before the count, so that --json prints an empty array rather than the sentence "No
  // printers."
  if (json) {
    PrintPrinterJson(printers, count);
  } else if (count == 0) {
    printf("No printers.\n");
  } else {
    PrintPrinterTable(printers, count);
  }
  return unloaded ? 1 : 0;
}

}  // namespace hcy::cli
