#include "cli/options.h"

#include "platform/platform.h"

namespace hcy::cli {

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

bool TakeValue(const std::vector<std::string>& args, size_t* index, std::string_view name, const std::string& command,
               std::string* value) {
  std::string_view arg = args[*index];
  if (arg == name) {
    if (*index + 1 >= args.size()) throw UsageError("option " + std::string(name) + " needs a value", command);
    *value = args[++*index];
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    *value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

bool TakeValue(const std::vector<std::string>& args, size_t* index, std::string_view name, const std::string& command,
               std::optional<std::string>* value) {
  std::string taken;
  if (!TakeValue(args, index, name, command, &taken)) return false;
  *value = std::move(taken);
  return true;
}

void RequireUtf8(const std::string& text, const std::string& what, const std::string& command) {
  if (text.empty()) return;
  if (text.size() > 0x7FFFFFFF ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) == 0) {
    throw UsageError(what + " is not valid UTF-8", command);
  }
}

bool ParseUnsigned(const std::string& text, unsigned long long max, bool allowHex, unsigned long long* value) {
  std::string_view digits = text;
  unsigned base = 10;
  if (allowHex && digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) return false;
  unsigned long long result = 0;
  for (char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit > max || result > (max - digit) / base) return false;
    result = result * base + digit;
  }
  *value = result;
  return true;
}

}  // namespace hcy::cli
