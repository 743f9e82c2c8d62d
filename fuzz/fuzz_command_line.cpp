// CommandLineToArgvW and the platform's joining of arguments into a command line.
//
// The first input byte picks the direction:
// - a command line (UTF-16 units up to the first zero unit) is split; the array must be
//   whole and null-ended, a line without quotes or backslashes must split at its blanks,
//   and joining the arguments again must give a line that splits into the same arguments;
// - a list of arguments (UTF-16 units, a zero unit between two arguments) is joined and
//   split again and must come back unchanged (the program's quotes, which no command line
//   can carry, are dropped first).
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/platform_cxx.h"
#include "platform/posix/process/command_line.h"

namespace {

using hcy::fuzz::Printable;

constexpr size_t kMaxArguments = 24;

std::vector<std::u16string> SplitThroughArgv(const std::u16string& line) {
  int argc = -1;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  FUZZ_CHECK(argv != nullptr, "CommandLineToArgvW failed for \"%s\": %u", Printable(line).c_str(),
             static_cast<unsigned>(GetLastError()));
  FUZZ_CHECK(argc >= 1, "argc %d for \"%s\"", argc, Printable(line).c_str());
  FUZZ_CHECK(argv[argc] == nullptr, "the array of \"%s\" is not null-ended", Printable(line).c_str());
  std::vector<std::u16string> arguments;
  for (int i = 0; i < argc; ++i) {
    FUZZ_CHECK(argv[i] != nullptr, "argument %d of \"%s\" is null", i, Printable(line).c_str());
    arguments.emplace_back(argv[i]);
  }
  FUZZ_CHECK(LocalFree(argv) == nullptr, "LocalFree refused the array");
  return arguments;
}

std::string Describe(const std::vector<std::u16string>& arguments) {
  std::string out;
  for (const std::u16string& argument : arguments) out += "[" + Printable(argument) + "]";
  return out;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The arguments of a line that holds neither quotes nor backslashes: its words, with an
// empty program when the line begins with a blank.
std::vector<std::u16string> Words(const std::u16string& line) {
  std::vector<std::u16string> words;
  size_t at = 0;
  std::u16string program;
  while (at < line.size() && !IsBlank(line[at])) program.push_back(line[at++]);
  words.push_back(program);
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) break;
    std::u16string word;
    while (at < line.size() && !IsBlank(line[at])) word.push_back(line[at++]);
    words.push_back(word);
  }
  return words;
}

void SplitLine(FuzzedDataProvider& data) {
  std::u16string line = hcy::fuzz::ConsumeWideText(data, 4096);
  if (line.empty()) return;  // an empty line stands for the running program
  std::vector<std::u16string> arguments = SplitThroughArgv(line);

  size_t characters = 0;
  for (const std::u16string& argument : arguments) characters += argument.size();
  FUZZ_CHECK(characters <= line.size(), "%zu characters of arguments from a line of %zu", characters, line.size());
  if (line.find_first_of(u"\"\\") == std::u16string::npos) {
    FUZZ_CHECK(arguments == Words(line), "\"%s\" split into %s", Printable(line).c_str(), Describe(arguments).c_str());
  }

  std::u16string joined = hcy::JoinCommandLine(arguments);
  std::vector<std::u16string> again = SplitThroughArgv(joined);
  FUZZ_CHECK(again == arguments, "\"%s\" split into %s, joined into \"%s\", split into %s", Printable(line).c_str(),
             Describe(arguments).c_str(), Printable(joined).c_str(), Describe(again).c_str());
}

void JoinArguments(FuzzedDataProvider& data) {
  std::vector<std::u16string> arguments;
  std::u16string current;
  while (data.remaining_bytes() >= 2 && arguments.size() < kMaxArguments) {
    std::vector<BYTE> pair = data.ConsumeBytes<BYTE>(2);
    char16_t unit = static_cast<char16_t>(pair[0] | (pair[1] << 8));
    if (unit == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(unit);
    }
  }
  if (arguments.size() < kMaxArguments) arguments.push_back(current);
  std::erase(arguments[0], u'"');

  std::u16string line = hcy::JoinCommandLine(arguments);
  FUZZ_CHECK(!line.empty(), "%s joined into the empty line", Describe(arguments).c_str());
  std::vector<std::u16string> split = SplitThroughArgv(line);
  FUZZ_CHECK(split == arguments, "%s joined into \"%s\", split into %s", Describe(arguments).c_str(),
             Printable(line).c_str(), Describe(split).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  if (data.ConsumeBool()) {
    JoinArguments(data);
  } else {
    SplitLine(data);
  }
  return 0;
}
