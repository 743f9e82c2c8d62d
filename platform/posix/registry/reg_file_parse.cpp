#include <string.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/posix/registry/reg_file.h"
#include "platform/posix/registry/registry_text.h"

namespace hcy {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";

// The text as numbered lines, without their line ends.
struct LineReader {
  std::string_view text;
  size_t position = 0;
  size_t number = 0;  // of the line last returned

  bool Next(std::string_view& line) {
    if (position >= text.size()) return false;
    size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position = end + 1;
    ++number;
    return true;
  }
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hex digits, nothing else.
bool ParseHexNumber(std::string_view text, size_t maxDigits, DWORD& value) {
  if (text.empty() || text.size() > maxDigits) return false;
  value = 0;
  for (char c : text) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  return true;
}

bool Fail(RegFileError& error, size_t line, std::string what) {
  error.line = line;
  error.what = std::move(what);
  return false;
}

// A quoted string starting at text[0] == '"'. On success `rest` is what follows the
// closing quote.
bool ParseQuoted(std::string_view text, std::u16string& out, std::string_view& rest, std::string& what) {
  std::string utf8;
  size_t i = 1;
  for (;; ++i) {
    if (i >= text.size()) {
      what = "unterminated string";
      return false;
    }
    char c = text[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= text.size()) {
        what = "unterminated string";
        return false;
      }
      char escaped = text[++i];
      if (escaped != '\\' && escaped != '"') {
        what = std::string("unknown escape \\") + escaped + " in a string (only \\\\ and \\\" are known)";
        return false;
      }
      c = escaped;
    }
    utf8 += c;
  }
  if (!RegistryUtf8ToWide(utf8, out)) {
    what = "text that is not valid UTF-8";
    return false;
  }
  rest = text.substr(i + 1);
  return true;
}

// Every piece of a hex value: its line number and its text (continuation marks removed).
struct HexPiece {
  size_t line;
  std::string_view text;
};

bool ParseHexBytes(const std::vector<HexPiece>& pieces, std::vector<BYTE>& data, RegFileError& error) {
  // A value ends with a byte; a piece followed by another ends with a comma.
  bool expectByte = false;  // a comma was seen and its byte is still due
  bool any = false;
  for (const HexPiece& piece : pieces) {
    std::string_view rest = piece.text;
    while (true) {
      rest = TrimLeft(rest);
      if (rest.empty()) break;
      size_t comma = rest.find(',');
      std::string_view token = TrimRight(rest.substr(0, comma));
      DWORD byte;
      if (!ParseHexNumber(token, 2, byte)) {
        return Fail(error, piece.line, "bad hex data \"" + std::string(token) + "\" (expected bytes like 0a,ff)");
      }
      if (any && !expectByte) return Fail(error, piece.line, "bad hex data (missing comma between bytes)");
      data.push_back(static_cast<BYTE>(byte));
      any = true;
      expectByte = comma != std::string_view::npos;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  if (expectByte) return Fail(error, pieces.back().line, "bad hex data (ends with a comma)");
  return true;
}

std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() * 2 + 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// The form under which the registry compares a name, for the sets of names already read.
std::u16string Upcased(std::u16string_view name) {
  std::u16string upcased(name);
  for (char16_t& unit : upcased) unit = RegistryNameUnit(unit);
  return upcased;
}

// One value line (already known to start with '"' or '@') and its continuation lines.
// `seen` holds the upcased names of the values this key got from the file so far: a new name
// is appended at once, so a key of n values is read in linear time; a repeated one replaces
// the earlier value in its place.
bool ParseValue(std::string_view line, LineReader& reader, RegKeyRecord& key,
                std::unordered_set<std::u16string>& seen, RegFileError& error) {
  size_t lineNumber = reader.number;
  std::u16string name;
  std::string_view rest;
  std::string what;
  if (line[0] == '@') {
    rest = line.substr(1);
  } else if (!ParseQuoted(line, name, rest, what)) {
    return Fail(error, lineNumber, what + " in a value name");
  }
  if (rest.empty() || rest[0] != '=') return Fail(error, lineNumber, "expected = after the value name");
  rest = rest.substr(1);

  DWORD type = REG_SZ;
  std::vector<BYTE> data;
  if (!rest.empty() && rest[0] == '"') {
    std::u16string text;
    std::string_view after;
    if (!ParseQuoted(rest, text, after, what)) return Fail(error, lineNumber, what);
    if (!TrimLeft(after).empty()) return Fail(error, lineNumber, "unexpected characters after the closing quote");
    data = Utf16Bytes(text);
  } else if (TrimRight(rest) == "-") {
    return Fail(error, lineNumber, "a value deletion (=-) does not belong in the registry file");
  } else if (StartsWithNoCase(rest, "dword:")) {
    DWORD number;
    if (!ParseHexNumber(TrimRight(rest.substr(6)), 8, number)) {
      return Fail(error, lineNumber, "bad dword (expected 1 to 8 hex digits, as dword:0000001e)");
    }
    type = REG_DWORD;
    for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<BYTE>(number >> shift));
  } else if (StartsWithNoCase(rest, "hex")) {
    rest = rest.substr(3);
    type = REG_BINARY;
    if (!rest.empty() && rest[0] == '(') {
      size_t close = rest.find(')');
      if (close == std::string_view::npos || !ParseHexNumber(rest.substr(1, close - 1), 8, type)) {
        return Fail(error, lineNumber, "bad value type in hex(N): (expected a hex number)");
      }
      rest = rest.substr(close + 1);
    }
    if (rest.empty() || rest[0] != ':') return Fail(error, lineNumber, "expected : after hex or hex(N)");
    std::vector<HexPiece> pieces;
    std::string_view piece = TrimRight(rest.substr(1));
    size_t pieceLine = lineNumber;
    while (!piece.empty() && piece.back() == '\\') {
      pieces.push_back({pieceLine, piece.substr(0, piece.size() - 1)});
      std::string_view next;
      if (!reader.Next(next)) {
        return Fail(error, pieceLine, "hex data continues past the end of the file");
      }
      pieceLine = reader.number;
      piece = TrimRight(next);
    }
    pieces.push_back({pieceLine, piece});
    if (!ParseHexBytes(pieces, data, error)) return false;
  } else {
    return Fail(error, lineNumber, "unknown value data (expected \"text\", dword:, hex: or hex(N):)");
  }
  if (seen.insert(Upcased(name)).second) {
    key.values.push_back(RegValueRecord{std::move(name), type, std::move(data)});
  } else {
    PutValue(key, name, type, std::move(data));
  }
  return true;
}

// A section header "[HKEY_LOCAL_MACHINE\A\B]": the key it names, created with its parents,
// and its path below the root as the registry compares it.
bool ParseSection(std::string_view line, size_t lineNumber, RegKeyRecord& root, RegKeyRecord*& current,
                  std::u16string& upcasedPath, RegFileError& error) {
  line = TrimRight(line);
  if (line.size() < 2 || line.back() != ']') return Fail(error, lineNumber, "section header without closing ]");
  std::string_view path = line.substr(1, line.size() - 2);
  if (!path.empty() && path[0] == '-') {
    return Fail(error, lineNumber, "a key deletion ([-...]) does not belong in the registry file");
  }
  size_t slash = path.find('\\');
  std::string_view first = path.substr(0, slash);
  if (first.size() != kRootName.size() || !StartsWithNoCase(first, kRootName)) {
    return Fail(error, lineNumber, "section of \"" + std::string(first) + "\" (only HKEY_LOCAL_MACHINE is kept here)");
  }
  // Counted before any key is made, so a line of any depth costs no more than its length.
  size_t levels = static_cast<size_t>(std::count(path.begin(), path.end(), '\\'));
  if (levels > kRegistryMaxDepth) {
    return Fail(error, lineNumber,
                "key " + std::to_string(levels) + " levels deep (at most " + std::to_string(kRegistryMaxDepth) +
                    " levels below HKEY_LOCAL_MACHINE)");
  }
  RegKeyRecord* key = &root;
  upcasedPath.clear();
  while (slash != std::string_view::npos) {
    path = path.substr(slash + 1);
    slash = path.find('\\');
    std::string_view part = path.substr(0, slash);
    if (part.empty()) return Fail(error, lineNumber, "empty key name in a section header");
    std::u16string name;
    if (!RegistryUtf8ToWide(part, name)) return Fail(error, lineNumber, "key name that is not valid UTF-8");
    key = &AddSubkey(*key, name, nullptr);
    upcasedPath += u'\\';
    upcasedPath += Upcased(name);
  }
  current = key;
  return true;
}

}  // namespace

bool ParseRegFile(std::string_view text, RegKeyRecord& root, RegFileError& error) {
  LineReader reader{text};
  std::string_view line;
  if (!reader.Next(line)) return Fail(error, 1, "empty file (expected \"Windows Registry Editor Version 5.00\")");
  if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  if (TrimRight(line) != kHeader) {
    return Fail(error, 1, "first line is not \"Windows Registry Editor Version 5.00\"");
  }
  RegKeyRecord* current = nullptr;
  // Value names read so far, per key path. Elements of an unordered_map keep their address
  // when it grows, so `currentSeen` stays valid.
  std::unordered_map<std::u16string, std::unordered_set<std::u16string>> seenByKey;
  std::unordered_set<std::u16string>* currentSeen = nullptr;
  std::u16string upcasedPath;
  while (reader.Next(line)) {
    std::string_view content = TrimLeft(line);
    if (content.empty() || content[0] == ';') continue;
    if (content[0] == '[') {
      if (!ParseSection(content, reader.number, root, current, upcasedPath, error)) return false;
      currentSeen = &seenByKey[upcasedPath];
    } else if (content[0] == '"' || content[0] == '@') {
      if (!current) return Fail(error, reader.number, "value before the first section header");
      if (!ParseValue(content, reader, *current, *currentSeen, error)) return false;
    } else {
      return Fail(error, reader.number, "line is neither a section header, a value nor a comment");
    }
  }
  return true;
}

}  // namespace hcy
