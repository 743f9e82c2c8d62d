// The little JSON the command line reads and writes: the flat records the UI program
// files as job.json, and the records 'halcyra jobs --json' prints.
#pragma once

#include <map>
#include <string>

namespace halcyra {

// One member's value: a string (UTF-8, unescaped), or any other scalar in its JSON
// spelling (a number, true, false, null).
struct JsonScalar {
  bool isString = false;
  std::string text;
};

// Parses one object whose members are all scalars, with white space around tokens. False
// for anything else: nested values, a missing brace, trailing text, a bad escape, or a
// member named twice.
bool ParseFlatJsonObject(const std::string& json, std::map<std::string, JsonScalar>* members);

// `text` (UTF-8) as a JSON string with its quotes: quote, backslash and control
// characters escaped.
std::string JsonQuote(const std::string& text);

}  // namespace halcyra
