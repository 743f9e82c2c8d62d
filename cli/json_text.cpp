#include "cli/json_text.h"

#include <stdint.h>
#include <string.h>

#include "platform/platform.h"

namespace hcy::cli {
namespace {

struct Reader {
  const std::string& text;
  size_t at = 0;

  void SkipSpace() {
    while (at < text.size() && strchr(" \t\r\n", text[at]) && text[at] != '\0') ++at;
  }
  bool Take(char c) {
    SkipSpace();
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
};

// UTF-16 units as UTF-8 through the platform's conversion: an unpaired surrogate becomes
// U+FFFD.
void AppendUtf16(const WCHAR* units, int count, std::string* out) {
  char bytes[8];
  int written = WideCharToMultiByte(CP_UTF8, 0, units, count, bytes, sizeof bytes, nullptr, nullptr);
  if (written > 0) out->append(bytes, static_cast<size_t>(written));
}

bool ReadHex4(Reader* reader, uint32_t* value) {
  if (reader->at + 4 > reader->text.size()) return false;
  *value = 0;
  for (int i = 0; i < 4; ++i) {
    char c = reader->text[reader->at++];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    *value = *value * 16 + digit;
  }
  return true;
}

// A string after its opening quote; a lone surrogate escape becomes U+FFFD.
bool ReadString(Reader* reader, std::string* out) {
  const std::string& text = reader->text;
  while (reader->at < text.size()) {
    char c = text[reader->at++];
    if (c == '"') return true;
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (reader->at >= text.size()) return false;
    char escape = text[reader->at++];
    switch (escape) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        uint32_t code = 0;
        if (!ReadHex4(reader, &code)) return false;
        WCHAR units[2] = {static_cast<WCHAR>(code), 0};
        int count = 1;
        if (IsHighSurrogate(code) && text.compare(reader->at, 2, "\\u") == 0) {
          size_t back = reader->at;
          reader->at += 2;
          uint32_t low = 0;
          if (ReadHex4(reader, &low) && IsLowSurrogate(low)) {
            units[1] = static_cast<WCHAR>(low);
            count = 2;
          } else {
            reader->at = back;
          }
        }
        AppendUtf16(units, count, out);
        break;
      }
      default: return false;
    }
  }
  return false;
}

// A number, true, false or null, kept in its spelling.
bool ReadBareScalar(Reader* reader, std::string* out) {
  const std::string& text = reader->text;
  for (const char* word : {"true", "false", "null"}) {
    if (text.compare(reader->at, strlen(word), word) == 0) {
      *out = word;
      reader->at += strlen(word);
      return true;
    }
  }
  size_t start = reader->at;
  if (reader->at < text.size() && text[reader->at] == '-') ++reader->at;
  size_t digits = reader->at;
  while (reader->at < text.size() && strchr("0123456789.eE+-", text[reader->at]) && text[reader->at] != '\0') {
    ++reader->at;
  }
  if (reader->at == digits) return false;
  *out = text.substr(start, reader->at - start);
  return true;
}

}  // namespace

bool ParseFlatJsonObject(const std::string& json, std::map<std::string, JsonScalar>* members) {
  Reader reader{json};
  members->clear();
  if (!reader.Take('{')) return false;
  if (!reader.Take('}')) {
    do {
      std::string name;
      if (!reader.Take('"') || !ReadString(&reader, &name)) return false;
      if (!reader.Take(':')) return false;
      reader.SkipSpace();
      JsonScalar value;
      if (reader.at < json.size() && json[reader.at] == '"') {
        ++reader.at;
        value.isString = true;
        if (!ReadString(&reader, &value.text)) return false;
      } else if (!ReadBareScalar(&reader, &value.text)) {
        return false;
      }
      if (!members->emplace(std::move(name), std::move(value)).second) return false;
    } while (reader.Take(','));
    if (!reader.Take('}')) return false;
  }
  reader.SkipSpace();
  return reader.at == json.size();
}

}  // namespace hcy::cli
