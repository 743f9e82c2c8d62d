// The little JSON the command line reads: the flat records the UI program files as
// job.json. (It writes JSON strings with tooltext/json_string.h.)
#pragma once

#include <map>
#include <string>

namespace hcy::cli {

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

}  // namespace hcy::cli
