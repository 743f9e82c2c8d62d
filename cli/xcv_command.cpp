// halcyra xcv: sends one command over the spooler's configuration channel, to the
// monitor or to one of its ports, and shows the result code, the bytes the command
// reported needing and its output.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <optional>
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

constexpr unsigned long long kDefaultOutputSize = 1024;
constexpr unsigned long long kMaxOutputSize = 16u << 20;

void PrintXcvUsage() {
  printf(
      "Usage: halcyra %sxcv [--port NAME] [--no-admin] COMMAND\n"
      "                   %s[--input-text TEXT | --input-hex HEX | --input-u32 N]\n"
      "                   %s[--output-size N]\n"
      "\n"
      "Sends COMMAND over the spooler's configuration channel of \"Halcyra Monitor\", or of\n"
      "its port NAME, and prints:\n"
      "  result: <code> (<name>)   the command's Win32 result, e.g. 0 (ERROR_SUCCESS)\n"
      "  needed: <bytes>           the output size the command reported needing\n"
      "  output ...                the output's first min(needed, output size) bytes, after a\n"
      "                            result of 0: a 4-byte output as a number (u32), a\n"
      "                            terminated UTF-16 string as text, anything else as hex\n"
      "The monitor's commands: MonitorUI, ConfigureLPTPortCommandOK, AddPort, DeletePort,\n"
      "PortExists, PortIsValid, GetTransmissionRetryTimeout, SetDefaultCommConfig,\n"
      "GetDefaultCommConfig. Exit status 0 when the result is 0, 1 for any other result.\n"
      "\n"
      "Options:\n"
      "  --port NAME        open the channel on port NAME instead of the monitor\n"
      "  --no-admin         open it without administrator access (SERVER_ACCESS_ADMINISTER),\n"
      "                     which %s otherwise has\n"
      "  --input-text TEXT  the input: TEXT as UTF-16 with its terminator\n"
      "  --input-hex HEX    the input: these bytes, as hex digit pairs (blanks allowed)\n"
      "  --input-u32 N      the input: N (decimal or 0x hex) as 4 bytes, little-endian\n"
      "                     (no input option: no input)\n"
      "  --output-size N    the output buffer's size in bytes (default: 1024)\n"
      "%s"
      "  -h, --help         show this help\n",
      kRootUsage, kRootUsageBlank, kRootUsageBlank, kAdministrator, RootOptionLine(21).c_str());
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// HEX as bytes; nullopt for a character that is neither a hex digit nor a blank, or an odd
// number of digits.
std::optional<std::vector<BYTE>> ParseHex(const std::string& hex) {
  std::vector<BYTE> bytes;
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\t') continue;
    int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<BYTE>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

struct XcvOptions {
  std::optional<std::string> port;
  bool noAdmin = false;
  std::string command;
  std::vector<BYTE> input;
  DWORD outputSize = kDefaultOutputSize;
};

// Takes one of the input options at args[*index] into *input; true when it was one. A
// second input option is a UsageError; *taken names the first.
bool TakeInput(const std::vector<std::string>& args, size_t* index, std::vector<BYTE>* input, const char** taken) {
  for (const char* name : {"--input-text", "--input-hex", "--input-u32"}) {
    std::string value;
    if (!TakeValue(args, index, name, "xcv", &value)) continue;
    if (*taken) throw UsageError(std::string("give one input only (") + *taken + " and " + name + ")", "xcv");
    *taken = name;
    if (strcmp(name, "--input-text") == 0) {
      RequireUtf8(value, "the input text", "xcv");
      *input = XcvText(hcy::Wide(value));
    } else if (strcmp(name, "--input-hex") == 0) {
      std::optional<std::vector<BYTE>> bytes = ParseHex(value);
      if (!bytes) throw UsageError("invalid hex input '" + value + "' (use pairs of hex digits)", "xcv");
      *input = *bytes;
    } else {
      unsigned long long number = 0;
      if (!ParseUnsigned(value, 0xFFFFFFFFull, true, &number)) {
        throw UsageError("invalid 32-bit number '" + value + "'", "xcv");
      }
      input->clear();
      for (int shift = 0; shift < 32; shift += 8) input->push_back(static_cast<BYTE>(number >> shift));
    }
    return true;
  }
  return false;
}

XcvOptions ParseXcvOptions(Context& context, const std::vector<std::string>& args, bool* help) {
  XcvOptions options;
  bool haveCommand = false;
  const char* inputOption = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelp(arg)) {
      *help = true;
      return options;
    }
    std::string value;
    if (TakeValue(args, &i, "--root", "xcv", &context.root)) continue;
    if (TakeValue(args, &i, "--port", "xcv", &value)) {
      if (value.empty()) throw UsageError("the port name is empty", "xcv");
      RequireUtf8(value, "the port name", "xcv");
      options.port = value;
      continue;
    }
    if (arg == "--no-admin") {
      options.noAdmin = true;
      continue;
    }
    if (TakeInput(args, &i, &options.input, &inputOption)) continue;
    if (TakeValue(args, &i, "--output-size", "xcv", &value)) {
      unsigned long long size = 0;
      if (!ParseUnsigned(value, kMaxOutputSize, false, &size)) {
        throw UsageError("invalid output size '" + value + "' (use 0 to " + std::to_string(kMaxOutputSize) + ")",
                         "xcv");
      }
      options.outputSize = static_cast<DWORD>(size);
      continue;
    }
    if (!arg.empty() && arg[0] == '-') throw UsageError("unexpected argument '" + arg + "'", "xcv");
    if (haveCommand)
      throw UsageError("more than one command given ('" + options.command + "' and '" + arg + "')", "xcv");
    options.command = arg;
    haveCommand = true;
  }
  if (!haveCommand) throw UsageError("no configuration command given", "xcv");
  if (options.command.empty()) throw UsageError("the configuration command is empty", "xcv");
  RequireUtf8(options.command, "the configuration command", "xcv");
  return options;
}

// A terminated UTF-16 string with nothing but printable characters before its terminator.
bool IsPrintableText(const std::vector<BYTE>& bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  size_t chars = bytes.size() / 2;
  for (size_t i = 0; i < chars; ++i) {
    WCHAR c = static_cast<WCHAR>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    if (i + 1 == chars) return c == 0;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return false;
}

void PrintOutput(const std::vector<BYTE>& bytes) {
  if (bytes.empty()) {
    printf("output: none\n");
  } else if (bytes.size() == 4) {
    // Every 4-byte output of the monitor is a number ("PortExists", the retry time-out).
    unsigned value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<unsigned>(bytes[3]) << 24;
    printf("output (u32): %u\n", value);
  } else if (IsPrintableText(bytes)) {
    hcy::WideString text(bytes.size() / 2 - 1, HCY_TEXT('\0'));
    memcpy(text.data(), bytes.data(), text.size() * sizeof(WCHAR));
    printf("output (text): %s\n", hcy::Narrow(text).c_str());
  } else {
    std::string hex;
    char pair[3];
    for (BYTE b : bytes) {
      snprintf(pair, sizeof pair, "%02x", b);
      hex += pair;
    }
    printf("output (hex, %zu bytes): %s\n", bytes.size(), hex.c_str());
  }
}

}  // namespace

int RunXcv(Context& context, const std::vector<std::string>& args) {
  bool help = false;
  XcvOptions options = ParseXcvOptions(context, args, &help);
  if (help) {
    PrintXcvUsage();
    return 0;
  }
  UseExistingMachineRoot(context);

  RunningSpooler spooler;
  RequireHalcyraMonitor();
  ReportUnloadedMonitors();
  hcy::WideString object =
      options.port ? HCY_TEXT(",XcvPort ") + hcy::Wide(*options.port) : hcy::WideString(kHalcyraMonitorObject);
  XcvSession channel(object, options.noAdmin ? std::optional<ACCESS_MASK>(0) : std::nullopt);
  XcvReply reply = channel.Send(hcy::Wide(options.command), options.input, options.outputSize);
  printf("result: %u (%s)\nneeded: %u\n", static_cast<unsigned>(reply.status), Win32ErrorName(reply.status).c_str(),
         static_cast<unsigned>(reply.needed));
  std::vector<BYTE> output;
  if (reply.status == ERROR_SUCCESS) {
    size_t extent = std::min<size_t>(reply.needed, reply.output.size());
    output.assign(reply.output.begin(), reply.output.begin() + static_cast<long>(extent));
  }
  PrintOutput(output);
  return reply.status == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace hcy::cli
