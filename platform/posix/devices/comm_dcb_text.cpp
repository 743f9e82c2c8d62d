// BuildCommDCBW: device-control strings in the two forms the mode command knows.
//   "baud=9600 parity=N data=8 stop=1 xon=off odsr=off octs=off dtr=on rts=on idsr=off to=off"
//   "9600,n,8,1[,x|,p]"
// Either may follow a device prefix "COMn" or "COMn:". Keys and values are matched without
// regard to case. Baud rates are decimal, with the mode command's two-digit short forms
// (11, 15, 30, 60, 12, 24, 48, 96, 19 for 110 ... 19200). "to=" is accepted and has no
// effect on a DCB.
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace hcy {
namespace {

std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Skips "comN" or "comN:" and the blanks after it.
std::u16string_view SkipDevicePrefix(std::u16string_view text) {
  if (text.substr(0, 3) != u"com") return text;
  size_t at = 3;
  while (at < text.size() && IsDigit(text[at])) ++at;
  if (at == 3) return text;
  if (at < text.size() && text[at] == u':') ++at;
  if (at < text.size() && !IsBlank(text[at])) {
    // "com1:9600,..." needs the colon to end the prefix; "com1x" is no prefix.
    if (text[at - 1] != u':') return text;
  }
  return Trim(text.substr(at));
}

bool ParseBaud(std::u16string_view text, DWORD* baud) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char16_t c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
  }
  static const struct {
    const char16_t* text;
    DWORD baud;
  } kShortForms[] = {{u"11", 110},  {u"15", 150},  {u"30", 300},  {u"60", 600},   {u"12", 1200},
                     {u"24", 2400}, {u"48", 4800}, {u"96", 9600}, {u"19", 19200}};
  for (const auto& form : kShortForms) {
    if (text == form.text) {
      *baud = form.baud;
      return true;
    }
  }
  if (value == 0 || value > 0xFFFFFFFFu) return false;
  *baud = static_cast<DWORD>(value);
  return true;
}

bool ParseParity(std::u16string_view text, BYTE* parity) {
  static const char16_t kLetters[] = u"noems";  // in the order of NOPARITY ... SPACEPARITY
  if (text.size() != 1) return false;
  for (BYTE i = 0; i < 5; ++i) {
    if (text[0] == kLetters[i]) {
      *parity = i;
      return true;
    }
  }
  return false;
}

bool ParseDataBits(std::u16string_view text, BYTE* bits) {
  if (text.size() != 1 || text[0] < u'5' || text[0] > u'8') return false;
  *bits = static_cast<BYTE>(text[0] - u'0');
  return true;
}

bool ParseStopBits(std::u16string_view text, BYTE* stop) {
  if (text == u"1") {
    *stop = ONESTOPBIT;
  } else if (text == u"1.5") {
    *stop = ONE5STOPBITS;
  } else if (text == u"2") {
    *stop = TWOSTOPBITS;
  } else {
    return false;
  }
  return true;
}

bool ParseOnOff(std::u16string_view text, bool* on) {
  if (text == u"on") {
    *on = true;
  } else if (text == u"off") {
    *on = false;
  } else {
    return false;
  }
  return true;
}

// One key=value pair of the long form applied to `dcb`.
bool ApplyPair(std::u16string_view key, std::u16string_view value, DCB* dcb) {
  bool on = false;
  if (key == u"baud") return ParseBaud(value, &dcb->BaudRate);
  if (key == u"parity") return ParseParity(value, &dcb->Parity);
  if (key == u"data") return ParseDataBits(value, &dcb->ByteSize);
  if (key == u"stop") return ParseStopBits(value, &dcb->StopBits);
  if (key == u"to") return ParseOnOff(value, &on);
  if (key == u"xon" || key == u"odsr" || key == u"octs" || key == u"idsr") {
    if (!ParseOnOff(value, &on)) return false;
    if (key == u"xon") {
      dcb->fOutX = on ? 1u : 0u;
      dcb->fInX = on ? 1u : 0u;
    } else if (key == u"odsr") {
      dcb->fOutxDsrFlow = on ? 1u : 0u;
    } else if (key == u"octs") {
      dcb->fOutxCtsFlow = on ? 1u : 0u;
    } else {
      dcb->fDsrSensitivity = on ? 1u : 0u;
    }
    return true;
  }
  if (key == u"dtr") {
    if (value == u"on") {
      dcb->fDtrControl = DTR_CONTROL_ENABLE;
    } else if (value == u"off") {
      dcb->fDtrControl = DTR_CONTROL_DISABLE;
    } else if (value == u"hs") {
      dcb->fDtrControl = DTR_CONTROL_HANDSHAKE;
    } else {
      return false;
    }
    return true;
  }
  if (key == u"rts") {
    if (value == u"on") {
      dcb->fRtsControl = RTS_CONTROL_ENABLE;
    } else if (value == u"off") {
      dcb->fRtsControl = RTS_CONTROL_DISABLE;
    } else if (value == u"hs") {
      dcb->fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else if (value == u"tg") {
      dcb->fRtsControl = RTS_CONTROL_TOGGLE;
    } else {
      return false;
    }
    return true;
  }
  return false;
}

bool ParseLongForm(std::u16string_view text, DCB* dcb) {
  size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at == text.size()) break;
    size_t end = at;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    std::u16string_view pair = text.substr(at, end - at);
    size_t equals = pair.find(u'=');
    if (equals == std::u16string_view::npos || equals == 0) return false;
    if (!ApplyPair(pair.substr(0, equals), pair.substr(equals + 1), dcb)) return false;
    any = true;
    at = end;
  }
  return any;
}

// "baud[,parity[,data[,stop[,x|p]]]]"; an empty field keeps its value, flow control is
// what the fifth field says (none without it).
bool ParseShortForm(std::u16string_view text, DCB* dcb) {
  std::vector<std::u16string_view> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(u',', start);
    size_t length = comma == std::u16string_view::npos ? std::u16string_view::npos : comma - start;
    fields.push_back(Trim(text.substr(start, length)));
    if (comma == std::u16string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() > 5 || !ParseBaud(fields[0], &dcb->BaudRate)) return false;
  if (fields.size() > 1 && !fields[1].empty() && !ParseParity(fields[1], &dcb->Parity)) return false;
  if (fields.size() > 2 && !fields[2].empty() && !ParseDataBits(fields[2], &dcb->ByteSize)) return false;
  if (fields.size() > 3 && !fields[3].empty() && !ParseStopBits(fields[3], &dcb->StopBits)) return false;
  std::u16string_view flow = fields.size() > 4 ? fields[4] : std::u16string_view();
  if (!flow.empty() && flow != u"x" && flow != u"p") return false;
  bool xonXoff = flow == u"x";
  bool hardware = flow == u"p";
  dcb->fInX = xonXoff ? 1u : 0u;
  dcb->fOutX = xonXoff ? 1u : 0u;
  dcb->fOutxCtsFlow = hardware ? 1u : 0u;
  dcb->fOutxDsrFlow = hardware ? 1u : 0u;
  dcb->fDtrControl = hardware ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
  dcb->fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  return true;
}

}  // namespace
}  // namespace hcy

// The record's length and binary mode are always set, as every DCB has them.
extern "C" BOOL WINAPI BuildCommDCBW(LPCWSTR definition, LPDCB dcb) {
  if (!definition || !dcb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string lowered = hcy::Lower(definition);
  std::u16string_view text = hcy::SkipDevicePrefix(hcy::Trim(lowered));
  DCB built = *dcb;
  bool parsed = text.find(u'=') != std::u16string_view::npos ? hcy::ParseLongForm(text, &built)
                                                             : !text.empty() && hcy::ParseShortForm(text, &built);
  if (!parsed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  built.DCBlength = sizeof(DCB);
  built.fBinary = 1;
  *dcb = built;
  return TRUE;
}
