#include "platform/posix/process/command_line.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/posix/core/path.h"
#include "platform/posix/heap/local_heap.h"
#include "platform/posix/text/utf.h"

namespace hcy {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program: backslashes are plain. One that starts with a quote runs to the next quote,
// and the next argument starts right after it, blank or not. Otherwise quotes toggle and
// vanish and a blank outside quotes ends it.
size_t ReadProgram(std::u16string_view line, std::u16string* program) {
  if (!line.empty() && line[0] == u'"') {
    size_t close = line.find(u'"', 1);
    if (close == std::u16string_view::npos) close = line.size();
    program->assign(line.substr(1, close - 1));
    return close < line.size() ? close + 1 : close;
  }
  size_t at = 0;
  bool quoted = false;
  for (; at < line.size() && (quoted || !IsBlank(line[at])); ++at) {
    if (line[at] == u'"') {
      quoted = !quoted;
    } else {
      program->push_back(line[at]);
    }
  }
  return at;
}

// One argument after the program, from `at` (not a blank) to the blank that ends it.
size_t ReadArgument(std::u16string_view line, size_t at, std::u16string* argument) {
  bool quoted = false;
  while (at < line.size() && (quoted || !IsBlank(line[at]))) {
    size_t backslashes = 0;
    while (at < line.size() && line[at] == u'\\') {
      ++backslashes;
      ++at;
    }
    if (at < line.size() && line[at] == u'"') {
      argument->append(backslashes / 2, u'\\');
      if (backslashes % 2 == 1) {
        argument->push_back(u'"');
      } else if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
        argument->push_back(u'"');  // "" inside quotes: one literal quote, and the quotes end
        quoted = false;
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
    } else {
      argument->append(backslashes, u'\\');
      if (at < line.size() && (quoted || !IsBlank(line[at]))) argument->push_back(line[at++]);
    }
  }
  return at;
}

bool NeedsQuotes(const std::u16string& argument) {
  return argument.empty() || argument.find_first_of(u" \t\"") != std::u16string::npos;
}

void AppendQuoted(const std::u16string& argument, std::u16string* line) {
  if (!NeedsQuotes(argument)) {
    line->append(argument);
    return;
  }
  line->push_back(u'"');
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others stay as they are.
    line->append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
    line->push_back(c);
    backslashes = 0;
  }
  line->append(2 * backslashes, u'\\');  // they now stand before the closing quote
  line->push_back(u'"');
}

// The path of the running program: its Windows path when it lies on one of the machine's
// drives, else the host path.
std::u16string ProgramPath() {
  char target[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
  if (length <= 0) return std::u16string();
  std::string host(target, size_t(length));
  std::u16string windows;
  if (HostPathToWindows(host, &windows) == ERROR_SUCCESS) return windows;
  return WideFromUtf8(host);
}

// This process's arguments as the kernel keeps them: each one ended by a zero byte.
std::vector<std::u16string> ProcessArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> arguments;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(WideFromUtf8(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
  }
  return arguments;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  if (line.empty()) return arguments;
  std::u16string program;
  size_t at = ReadProgram(line, &program);
  arguments.push_back(std::move(program));
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) break;
    std::u16string argument;
    at = ReadArgument(line, at, &argument);
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments) {
  std::u16string line;
  if (arguments.empty()) return line;
  std::u16string program = arguments[0];
  std::erase(program, u'"');
  if (program.empty() && arguments.size() == 1) {
    line = u"\"\"";  // a line of its own would be empty, which means no arguments at all
  } else if (program.find_first_of(u" \t") != std::u16string::npos) {
    line = u"\"" + program + u"\"";
  } else {
    line = program;
  }
  for (size_t i = 1; i < arguments.size(); ++i) {
    line.push_back(u' ');
    AppendQuoted(arguments[i], &line);
  }
  return line;
}

}  // namespace hcy

// Rebuilt once from the process's arguments; the same buffer on every call.
extern "C" LPWSTR WINAPI GetCommandLineW(void) {
  static std::u16string* line = nullptr;
  static std::once_flag once;
  std::call_once(once, [] { line = new std::u16string(hcy::JoinCommandLine(hcy::ProcessArguments())); });
  return line->data();
}

// An empty (or null) command line gives one argument, the running program's path. The
// array ends with a null pointer and shares one local-heap block with the strings.
extern "C" LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR commandLine, int* argc) {
  if (!argc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string_view line = commandLine ? std::u16string_view(commandLine) : std::u16string_view();
  std::vector<std::u16string> arguments = hcy::SplitCommandLine(line);
  if (arguments.empty()) arguments.push_back(hcy::ProgramPath());

  size_t pointers = (arguments.size() + 1) * sizeof(LPWSTR);
  size_t characters = 0;
  for (const std::u16string& argument : arguments) characters += argument.size() + 1;
  BYTE* block = static_cast<BYTE*>(hcy::LocalBlockAlloc(pointers + characters * sizeof(WCHAR)));
  if (!block) return nullptr;
  LPWSTR* array = reinterpret_cast<LPWSTR*>(block);
  WCHAR* text = reinterpret_cast<WCHAR*>(block + pointers);
  for (size_t i = 0; i < arguments.size(); ++i) {
    array[i] = text;
    memcpy(text, arguments[i].c_str(), (arguments[i].size() + 1) * sizeof(WCHAR));
    text += arguments[i].size() + 1;
  }
  array[arguments.size()] = nullptr;
  *argc = int(arguments.size());
  return array;
}
