// halcyra add-port and delete-port: change the monitor's ports through the configuration
// channel, as a printer set-up tool does, so the monitor updates its port list and its
// registry store together.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/error_text.h"
#include "cli/help_text.h"
#include "cli/running_spooler.h"
#include "cli/xcv_session.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

// Both commands run through RunPortCommand; a constant PortCommand record supplies what differs
// between them, namely the configuration command to send and the words for the help and messages.
// Arguments are checked in full before the machine root is taken into use and the RunningSpooler
// is created, so a usage mistake reaches neither. The request then goes through an XcvSession on
// the monitor's object, and any status other than ERROR_SUCCESS becomes a CommandError worded by
// PortErrorText.
struct PortCommand {
  const char* name;         // the command's name on the command line
  const WCHAR* xcvCommand;  // the configuration command it sends
  const char* verb;         // "add", "delete"
  const char* done;         // "Added", "Deleted"
  const char* summary;
};

constexpr PortCommand kAddPort = {"add-port", HCY_TEXT("AddPort"), "add", "Added",
                                  "Adds port NAME to the Halcyra monitor (its port list and the registry)."};
constexpr PortCommand kDeletePort = {"delete-port", HCY_TEXT("DeletePort"), "delete", "Deleted",
                                     "Deletes port NAME from the Halcyra monitor (its port list and the registry)."};

void PrintPortCommandUsage(const PortCommand& command) {
  // The arguments must stay in the order of the %s marks. The 15 passed to RootOptionLine is the
  // column where the text after "  -h, --help   " starts.
  printf(
      "Usage: halcyra %s%s NAME\n"
      "\n"
      "%s\n"
      "Sends \"%s\" over the spooler's configuration channel of \"Halcyra Monitor\";\n"
      "needs an administrator%s.\n"
      "\n"
      "Options:\n"
      "%s"
      "  -h, --help   show this help\n",
      kRootUsage, command.name, command.summary, hcy::Narrow(command.xcvCommand).c_str(), kAdministratorIsRoot,
      RootOptionLine(15).c_str());
}

// What a result code means for a port command; the general meaning for the rest.
std::string PortErrorText(DWORD code) {
  // Windows words ERROR_FILE_NOT_FOUND for files, so the codes with a port meaning get their own
  // text here.
  switch (code) {
    case ERROR_ALREADY_EXISTS:
      return Win32ErrorText(code, "the port already exists");
    case ERROR_ACCESS_DENIED:
      return Win32ErrorText(code, std::string("access denied: needs ") + kAnAdministrator);
    case ERROR_BUSY:
      return Win32ErrorText(code, "the port is in use");
    case ERROR_FILE_NOT_FOUND:
      return Win32ErrorText(code, "the monitor has no such port");
    case ERROR_INVALID_NAME:
      return Win32ErrorText(
          code,
          "the monitor cannot keep a port of that name: empty, longer than 247 characters, or a network port "
          "name (Ne<digits>:)");
    default:
      return Win32ErrorText(code);
  }
}

// Returns 0 for help and for success; every failure leaves as an exception.
int RunPortCommand(const PortCommand& command, Context& context, const std::vector<std::string>& args) {
  std::string port;
  bool havePort = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments are judged left to right: "--help a b" prints the help, while "a b --help" is
    // refused at b.
    if (IsHelp(args[i])) {
      PrintPortCommandUsage(command);
      return 0;
    }
    if (TakeValue(args, &i, "--root", command.name, &context.root)) continue;
    // The empty check guards the [0]; an empty argument passes on as the name and is refused after
    // the loop.
    if (!args[i].empty() && args[i][0] == '-') throw UsageError("unexpected argument '" + args[i] + "'", command.name);
    if (havePort) throw UsageError("more than one port name given", command.name);
    port = args[i];
    // Kept apart from port, so that "" counts as a name given and gets its own message.
    havePort = true;
  }
  if (!havePort) throw UsageError("no port name given", command.name);
  if (port.empty()) throw UsageError("the port name is empty", command.name);
  RequireUtf8(port, "the port name", command.name);
  UseExistingMachineRoot(context);

  // Declared before channel, so the channel is destroyed first, also when the throw below unwinds.
  RunningSpooler spooler;
  RequireHalcyraMonitor();
  ReportUnloadedMonitors();
  XcvSession channel(kHalcyraMonitorObject, std::nullopt);
  XcvReply reply = channel.Send(command.xcvCommand, XcvText(hcy::Wide(port)), 0);
  if (reply.status != ERROR_SUCCESS) {
    throw CommandError(std::string("cannot ") + command.verb + " port \"" + port +
                       "\": " + PortErrorText(reply.status));
  }
  printf("%s port %s\n", command.done, port.c_str());
  return 0;
}

}  // namespace

int RunAddPort(Context& context, const std::vector<std::string>& args) {
  return RunPortCommand(kAddPort, context, args);
}

int RunDeletePort(Context& context, const std::vector<std::string>& args) {
  return RunPortCommand(kDeletePort, context, args);
}

}  // namespace hcy::cli
