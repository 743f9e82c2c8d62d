// Command-line parsing shared by the halcyra commands: errors, the machine root, options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hcy::cli {

// A mistake in the command line: reported with a hint to the usage, exit status 2.
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& message, std::string command = {})
      : std::runtime_error(message), command_(std::move(command)) {}
  // The command whose --help the hint names; empty for the tool itself.
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

// A failure while carrying out a command: reported as it stands, exit status 1.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What every command receives.
struct Context {
  std::optional<std::string> root;  // --root as given
};

bool IsHelp(std::string_view arg);

// When args[*index] is `name` followed by a value, or `name=value`, stores the value,
// moves *index past it and returns true. A missing value is a UsageError for `command`.
bool TakeValue(const std::vector<std::string>& args, size_t* index, std::string_view name, const std::string& command,
               std::string* value);
bool TakeValue(const std::vector<std::string>& args, size_t* index, std::string_view name, const std::string& command,
               std::optional<std::string>* value);

// A UsageError for `command` unless `text` is valid UTF-8: names pass to the system as
// UTF-16, and a lossy conversion would make different names one. `what` names the text
// ("the port name").
void RequireUtf8(const std::string& text, const std::string& what, const std::string& command);

// Reads a whole decimal (or, with `allowHex`, "0x"-prefixed hexadecimal) number no larger
// than `max`. False for anything else: signs, blanks, empty text, overflow.
bool ParseUnsigned(const std::string& text, unsigned long long max, bool allowHex, unsigned long long* value);

// The Linux spooler host's machine root (machine_root.cpp; Windows has none).
// The machine root: --root, else HALCYRA_ROOT, else ${XDG_STATE_HOME:-$HOME/.local/state}/halcyra.
// An empty --root is a UsageError rather than a silent fall-back to the default.
std::string ResolveRoot(const Context& context);

// Switches the process to `root` (created with its skeleton when missing).
void UseMachineRoot(const std::string& root);

}  // namespace hcy::cli
