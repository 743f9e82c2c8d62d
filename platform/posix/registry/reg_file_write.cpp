#include <stdio.h>

#include <vector>

#include "platform/posix/registry/reg_file.h"
#include "platform/posix/registry/registry_text.h"

namespace hcy {
namespace {

constexpr size_t kLineLimit = 80;  // regedit's width for wrapped hex data

void AppendQuoted(std::string& out, const std::string& utf8) {
  out += '"';
  for (char c : utf8) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

bool HasLineBreak(std::u16string_view text) {
  return text.find(u'\n') != std::u16string_view::npos || text.find(u'\r') != std::u16string_view::npos;
}

// The UTF-8 text of a REG_SZ when "text" carries its bytes exactly, else false.
bool PlainText(const std::vector<BYTE>& data, std::string& utf8) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::u16string text(data.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  if (text.back() != u'\0') return false;
  text.pop_back();
  if (text.find(u'\0') != std::u16string::npos || HasLineBreak(text)) return false;
  return RegistryWideToUtf8(text, utf8);
}

void AppendHex(std::string& out, std::string line, const std::vector<BYTE>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    char piece[4];
    snprintf(piece, sizeof piece, i + 1 < data.size() ? "%02x," : "%02x", data[i]);
    size_t pieceLength = i + 1 < data.size() ? 3 : 2;
    if (i > 0 && line.size() + pieceLength + 1 > kLineLimit) {
      out += line;
      out += "\\\n";
      line = "  ";
    }
    line += piece;
  }
  out += line;
}

void AppendValue(std::string& out, const RegValueRecord& value) {
  std::string line;
  if (value.name.empty()) {
    line = "@";
  } else {
    std::string name;
    RegistryWideToUtf8(value.name, name);  // names were checked when they were set
    AppendQuoted(line, name);
  }
  line += '=';
  std::string text;
  if (value.type == REG_SZ && PlainText(value.data, text)) {
    AppendQuoted(line, text);
    out += line;
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    char number[16];
    unsigned dword = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                     (static_cast<unsigned>(value.data[3]) << 24);
    snprintf(number, sizeof number, "dword:%08x", dword);
    out += line + number;
  } else {
    char prefix[20];
    if (value.type == REG_BINARY) {
      snprintf(prefix, sizeof prefix, "hex:");
    } else {
      snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
    }
    AppendHex(out, line + prefix, value.data);
  }
  out += '\n';
}

void AppendSection(std::string& out, const RegKeyRecord& key, const std::string& path) {
  out += '[';
  out += path;
  out += "]\n";
  for (const RegValueRecord& value : key.values) AppendValue(out, value);
  out += '\n';
}

// Every key of the tree, parents before children, in the order of their subkeys. The walk
// keeps its own stack: one entry per level, with the next subkey to visit and the length of
// the path up to that level.
void AppendTree(std::string& out, const RegKeyRecord& root, const std::string& rootName) {
  struct Level {
    const RegKeyRecord* key;
    size_t nextSubkey;
    size_t pathLength;
  };
  std::string path = rootName;
  AppendSection(out, root, path);
  std::vector<Level> levels{{&root, 0, path.size()}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.nextSubkey == level.key->subkeys.size()) {
      levels.pop_back();
      continue;
    }
    const RegKeyRecord& sub = level.key->subkeys[level.nextSubkey++];
    std::string name;
    RegistryWideToUtf8(sub.name, name);
    path.resize(level.pathLength);
    path += '\\';
    path += name;
    AppendSection(out, sub, path);
    levels.push_back({&sub, 0, path.size()});
  }
}

}  // namespace

std::string WriteRegFile(const RegKeyRecord& root) {
  std::string out = "Windows Registry Editor Version 5.00\n\n";
  AppendTree(out, root, "HKEY_LOCAL_MACHINE");
  return out;
}

bool RegFileCanHoldValueName(std::u16string_view name) {
  std::string ignored;
  return !HasLineBreak(name) && RegistryWideToUtf8(name, ignored);
}

bool RegFileCanHoldKeyName(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos && RegFileCanHoldValueName(name);
}

}  // namespace hcy
