// halcyra dosdev: shows and changes the machine's DOS device names (COM1, LPT1, the
// monitor's NONSPOOLED_ aliases, drive letters), each a stack of targets, the most recent
// first, so an administrator can point a port at a host device such as /dev/ttyUSB0.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/error_text.h"
#include "cli/running_spooler.h"
#include "cli/table.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

// The longest list of names or targets asked for, in characters.
constexpr DWORD kMaxQueryChars = 1u << 24;

void PrintDosdevUsage() {
  printf(
      "Usage: halcyra [--root DIR] dosdev                 list every DOS device name and its targets\n"
      "       halcyra [--root DIR] dosdev NAME            show the targets of NAME, most recent first\n"
      "       halcyra [--root DIR] dosdev NAME TARGET     define NAME as TARGET, above its earlier ones\n"
      "       halcyra [--root DIR] dosdev --remove NAME   remove the most recent definition of NAME\n"
      "\n"
      "A target is an NT path (\\Device\\NamedPipe\\Spooler\\COM1, \\??\\C:\\out.prn) or a host\n"
      "device path (/dev/ttyUSB0); it is stored as given. The names live in the machine\n"
      "root's dosdevices folder, so changing them needs write access to the machine root.\n"
      "\n"
      "Options:\n"
      "  --remove NAME  remove NAME's most recent definition; the earlier one, if any, applies again\n"
      "  --root DIR     the machine root (see 'halcyra --help')\n"
      "  -h, --help     show this help\n");
}

// A list of terminated strings closed by an empty one, as QueryDosDeviceW answers.
std::vector<std::string> SplitMultiString(const std::vector<WCHAR>& buffer, DWORD chars) {
  std::vector<std::string> items;
  size_t at = 0;
  while (at < chars && buffer[at] != u'\0') {
    std::u16string item(&buffer[at]);
    items.push_back(hcy::Narrow(item));
    at += item.size() + 1;
  }
  return items;
}

// QueryDosDeviceW of `name` (null: every name); the error when it fails.
DWORD Query(LPCWSTR name, std::vector<std::string>* items) {
  std::vector<WCHAR> buffer(4096);
  for (;;) {
    DWORD chars = QueryDosDeviceW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (chars != 0) {
      *items = SplitMultiString(buffer, chars);
      return ERROR_SUCCESS;
    }
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= kMaxQueryChars) return error;
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> TargetsOf(const std::string& name) {
  std::vector<std::string> targets;
  DWORD error = Query(hcy::Wide(name).c_str(), &targets);
  if (error == ERROR_FILE_NOT_FOUND) throw CommandError("no DOS device named " + name + ": " + Win32ErrorText(error));
  if (error != ERROR_SUCCESS) throw CommandError("cannot query the DOS device " + name + ": " + Win32ErrorText(error));
  return targets;
}

void ListAll() {
  std::vector<std::string> names;
  DWORD error = Query(nullptr, &names);
  if (error == ERROR_FILE_NOT_FOUND) names.clear();
  else if (error != ERROR_SUCCESS) throw CommandError("cannot list the DOS devices: " + Win32ErrorText(error));
  std::vector<std::vector<std::string>> rows = {{"NAME", "TARGETS (most recent first)"}};
  for (const std::string& name : names) {
    std::vector<std::string> targets;
    // A name removed since the list was taken is left out.
    if (Query(hcy::Wide(name).c_str(), &targets) != ERROR_SUCCESS) continue;
    std::string joined;
    for (const std::string& target : targets) joined += (joined.empty() ? "" : "; ") + target;
    rows.push_back({name, joined});
  }
  PrintTable(rows);
}

void Show(const std::string& name) {
  for (const std::string& target : TargetsOf(name)) printf("%s\n", target.c_str());
}

void Define(const std::string& name, const std::string& target) {
  if (!DefineDosDeviceW(DDD_RAW_TARGET_PATH, hcy::Wide(name).c_str(), hcy::Wide(target).c_str())) {
    throw CommandError("cannot define " + name + " as " + target + ": " + Win32ErrorText(GetLastError()));
  }
  printf("Defined %s as %s\n", name.c_str(), target.c_str());
}

void Remove(const std::string& name) {
  if (!DefineDosDeviceW(DDD_REMOVE_DEFINITION, hcy::Wide(name).c_str(), nullptr)) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) throw CommandError("no DOS device named " + name + ": " + Win32ErrorText(error));
    throw CommandError("cannot remove the definition of " + name + ": " + Win32ErrorText(error));
  }
  std::vector<std::string> left;
  if (Query(hcy::Wide(name).c_str(), &left) == ERROR_SUCCESS && !left.empty()) {
    printf("Removed the most recent definition of %s; it is now %s\n", name.c_str(), left.front().c_str());
  } else {
    printf("Removed %s\n", name.c_str());
  }
}

}  // namespace

int RunDosdev(Context& context, const std::vector<std::string>& args) {
  std::vector<std::string> operands;
  std::string removeName;
  bool remove = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintDosdevUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "dosdev", &context.root)) continue;
    if (TakeValue(args, &i, "--remove", "dosdev", &removeName)) {
      if (remove) throw UsageError("--remove given twice", "dosdev");
      remove = true;
      continue;
    }
    if (!args[i].empty() && args[i][0] == '-') throw UsageError("unexpected argument '" + args[i] + "'", "dosdev");
    operands.push_back(args[i]);
  }
  if (remove && !operands.empty()) throw UsageError("--remove takes no other name or target", "dosdev");
  if (operands.size() > 2) throw UsageError("unexpected argument '" + operands[2] + "'", "dosdev");
  for (const std::string& operand : operands) {
    if (operand.empty()) throw UsageError("a DOS device name or target is empty", "dosdev");
    RequireUtf8(operand, "a DOS device name or target", "dosdev");
  }
  if (remove && removeName.empty()) throw UsageError("the DOS device name is empty", "dosdev");
  RequireUtf8(removeName, "the DOS device name", "dosdev");
  UseExistingMachineRoot(context);

  if (remove) {
    Remove(removeName);
  } else if (operands.empty()) {
    ListAll();
  } else if (operands.size() == 1) {
    Show(operands[0]);
  } else {
    Define(operands[0], operands[1]);
  }
  return 0;
}

}  // namespace hcy::cli
