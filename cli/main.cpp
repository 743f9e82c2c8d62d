// halcyra: sets up a machine root (on Windows: the system), installs the Halcyra port
// monitor in the spooler and drives it: ports, printers, configuration commands, DOS
// devices (Linux), print jobs, the queue, filed jobs and logs.
// Exit status: 0 success, 1 the command failed, 2 the command line is wrong.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"

namespace hcy::cli {
namespace {

struct Command {
  const char* name;
  const char* summary;
  int (*run)(Context&, const std::vector<std::string>&);
};

#if defined(_WIN32)
// On Windows the commands drive the system's spooler; the machine's set-up is install and
// uninstall, and the Linux spooler host's own commands (setup, dosdev) have no place.
constexpr Command kCommands[] = {
    {"install", "install the monitor, the UI program and the data folder in the system", RunInstall},
    {"uninstall", "remove the monitor and the UI program from the system", RunUninstall},
#else
constexpr Command kCommands[] = {
    {"setup", "create the machine root and install the monitor in the spooler", RunSetup},
    {"uninstall", "remove the CUPS backend (--cups)", RunUninstall},
#endif
    {"ports", "list the monitor's ports (--all: every port of the spooler)", RunPorts},
    {"add-port", "add a port to the monitor", RunAddPort},
    {"delete-port", "delete a port of the monitor", RunDeletePort},
    {"xcv", "send one configuration command to the monitor or a port", RunXcv},
#if !defined(_WIN32)
    {"dosdev", "show or define DOS device names and their targets", RunDosdev},
#endif
    {"add-printer", "add a printer on a port", RunAddPrinter},
    {"delete-printer", "delete a printer", RunDeletePrinter},
    {"printers", "list the spooler's printers", RunPrinters},
    {"print", "print a file through the monitor and check what the UI program filed", RunPrint},
    {"queue", "list the spooler's jobs", RunQueue},
    {"cancel", "cancel a job of the spooler", RunCancel},
    {"jobs", "list the jobs the UI program filed", RunJobs},
    {"log", "show a day's log of the monitor or the UI program", RunLog},
#if defined(_WIN32)
    {"check-ui", "check a UI program against the monitor in a spooler host of its own", RunCheckUi},
#else
    {"check-ui", "check a UI program against the monitor, with no machine root set up", RunCheckUi},
#endif
};

void PrintUsage() {
#if defined(_WIN32)
  printf(
      "Usage: halcyra <command> [options]\n"
      "\n"
      "Installs the Halcyra port monitor in the system's spooler and drives it.\n"
      "\n"
      "Commands:\n");
#else
  printf(
      "Usage: halcyra [--root DIR] <command> [options]\n"
      "\n"
      "Sets up a machine root, installs the Halcyra port monitor in its spooler and drives it.\n"
      "\n"
      "Commands:\n");
#endif
  for (const auto& command : kCommands) printf("  %-14s %s\n", command.name, command.summary);
  printf("\nOptions:\n");
#if !defined(_WIN32)
  printf(
      "  --root DIR   the machine root (default: $HALCYRA_ROOT, else\n"
      "               ${XDG_STATE_HOME:-$HOME/.local/state}/halcyra)\n");
#endif
  printf(
      "  -h, --help   show this help\n"
      "  --version    show the version\n"
      "\n"
      "Run 'halcyra <command> --help' for the options of a command.\n");
}

int Run(const std::vector<std::string>& args) {
  Context context;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelp(arg)) {
      PrintUsage();
      return 0;
    }
    if (arg == "--version") {
      printf("halcyra %s\n", HALCYRA_VERSION);
      return 0;
    }
    if (TakeValue(args, &i, "--root", "", &context.root)) continue;
    if (!arg.empty() && arg[0] == '-') throw UsageError("unknown option '" + arg + "'");
    for (const auto& command : kCommands) {
      if (arg == command.name) {
        return command.run(context, std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()));
      }
    }
    throw UsageError("unknown command '" + arg + "'");
  }
  throw UsageError("no command given");
}

}  // namespace
}  // namespace hcy::cli

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return hcy::cli::Run(args);
  } catch (const hcy::cli::UsageError& error) {
    std::string help = error.command().empty() ? "halcyra --help" : "halcyra " + error.command() + " --help";
    fprintf(stderr, "halcyra: %s\nTry '%s' for more information.\n", error.what(), help.c_str());
    return 2;
  } catch (const hcy::cli::CommandError& error) {
    fprintf(stderr, "halcyra: %s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    fprintf(stderr, "halcyra: %s\n", error.what());
    return 1;
  }
}
