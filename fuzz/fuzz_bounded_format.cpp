// BoundedFormat, BoundedFormatBytes and BoundedFormatNarrow with a format from the input.
//
// The target parses the format itself, by the conversion language that
// common/format_engine.h documents, and passes each conversion an argument of exactly the
// type it consumes, with a value from the input. A format whose conversions need more
// arguments than the target passes, or that uses a combination the language leaves
// undefined (such as "%Ls" or "%hp"), is skipped. An unknown conversion ends the text; a
// %n, which the engine must refuse, is given a counter that must stay untouched.
//
// Checked for every call: the result code; nothing written outside the capacity (guard
// bytes) and nothing at all for an invalid request; a terminator inside the capacity, also
// at its last place when the text was cut; and that the stored text is the start of the
// same format's text in a roomy buffer. When every conversion has a meaning that the C
// library shares, the text itself is compared with one built from snprintf renderings of
// each conversion.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

#include "common/bounded_format.h"
#include "fuzz/fuzz_support.h"

namespace {

using hcy::fuzz::GuardedBuffer;

static_assert(std::is_same_v<intmax_t, long> && std::is_same_v<ptrdiff_t, long>, "LP64 signed widths");
static_assert(std::is_same_v<uintmax_t, unsigned long> && std::is_same_v<size_t, unsigned long>, "LP64 unsigned widths");

// Most arguments one call passes; each is one of Kind's types.
constexpr size_t kMaxArguments = 3;
// Characters of the roomy buffer whose text every other capacity is compared with.
constexpr size_t kRoomyCapacity = 8192;
// Fields wider or more precise than this are not rendered by the C library for comparison.
constexpr size_t kMaxComparedField = 1000;
constexpr size_t kMaxComparedFloatPrecision = 300;

enum class Kind : uint8_t {
  Int,
  Unsigned,
  Long,
  UnsignedLong,
  LongLong,
  UnsignedLongLong,
  Double,
  LongDouble,
  NarrowPointer,  // const char* or const void*
  WidePointer,
  IntPointer,  // the counter a %n would write through
};

struct Argument {
  Kind kind;
  long long integer = 0;         // Int, Long, LongLong
  unsigned long long unsignedValue = 0;  // Unsigned, UnsignedLong, UnsignedLongLong, and %p
  double real = 0;
  const char* narrow = nullptr;
  const char16_t* wide = nullptr;
  int* counter = nullptr;
};

// ---- The argument values -------------------------------------------------------------------

struct NarrowText {
  const char* text;
  bool wellFormed;  // valid UTF-8 (or null)
};
struct WideText {
  const char16_t* text;
  bool wellFormed;  // valid UTF-16 (or null)
};

const std::string kLongNarrow(300, 'n');
const std::u16string kLongWide(300, u'w');

const NarrowText kNarrowTexts[] = {
    {"", true},
    {"abc", true},
    {"h\xC3\xA9llo", true},
    {"\xF0\x9F\x96\xA8 printer", true},
    {"\xEF\xBC\x9A", true},
    {nullptr, true},
    {kLongNarrow.c_str(), true},
    {"\xC3", false},
    {"\xED\xA0\x80 surrogate", false},
    {"\xFF\xFE\x80", false},
    {"\xF4\x90\x80\x80", false},
    {"\xE2\x82", false},
};
const WideText kWideTexts[] = {
    {u"", true},
    {u"abc", true},
    {u"h\u00E9llo", true},
    {u"\U0001F5A8 printer", true},
    {u"\uFF1A", true},
    {nullptr, true},
    {kLongWide.c_str(), true},
    {u"\xD800x", false},
    {u"\xDC00", false},
    {u"a\xDBFF", false},
};

// ---- The format, as the documented language reads it ----------------------------------------

enum class TextWidth { Narrow, Wide };

struct Directive {
  bool leftAlign = false, plusSign = false, spaceSign = false, alternate = false, zeroPad = false;
  bool widthStar = false;
  size_t width = 0;  // digits, or the resolved '*' argument
  bool hasPrecision = false;
  bool precisionStar = false;
  size_t precision = 0;
  std::string modifier;
  unsigned conversion = 0;  // 0: the format ended inside the directive
  size_t widthArgument = 0, precisionArgument = 0, valueArgument = 0;  // indexes
  bool hasValue = false;
};

// What the target knows of one conversion.
enum class Meaning {
  Literal,  // text between conversions
  Percent,  // "%%"
  Integer,
  Pointer,
  Character,
  String,
  Float,
  PercentOther,  // '%' with flags, width or length: prints '%', compared only for prefixes
  Unknown,       // ends the text: the rest of the format is not read
};

struct Piece {
  Meaning meaning;
  Directive directive;
  size_t literalStart = 0, literalLength = 0;
  TextWidth textWidth = TextWidth::Narrow;
};

struct ParsedFormat {
  std::vector<Piece> pieces;
  std::vector<Kind> kinds;
  bool usable = true;  // false: a combination the language leaves undefined, or too many arguments
};

template <typename CharT>
bool IsDigit(CharT unit) {
  return unit >= '0' && unit <= '9';
}

template <typename CharT>
size_t ParseNumber(const CharT* format, size_t* at) {
  size_t value = 0;
  while (IsDigit(format[*at])) {
    value = value * 10 + static_cast<size_t>(format[*at] - '0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    ++*at;
  }
  return value;
}

template <typename CharT>
std::string ParseModifier(const CharT* format, size_t* at) {
  const CharT* p = format + *at;
  std::string modifier;
  switch (p[0]) {
    case 'h': modifier = p[1] == 'h' ? "hh" : "h"; break;
    case 'l': modifier = p[1] == 'l' ? "ll" : "l"; break;
    case 'I':
      if (p[1] == '6' && p[2] == '4') {
        modifier = "I64";
      } else if (p[1] == '3' && p[2] == '2') {
        modifier = "I32";
      } else {
        modifier = "I";
      }
      break;
    case 'j': modifier = "j"; break;
    case 'z': modifier = "z"; break;
    case 't': modifier = "t"; break;
    case 'L': modifier = "L"; break;
    case 'w': modifier = "w"; break;
    default: break;
  }
  *at += modifier.size();
  return modifier;
}

bool OneOf(const std::string& modifier, std::initializer_list<const char*> allowed) {
  for (const char* candidate : allowed) {
    if (modifier == candidate) return true;
  }
  return false;
}

template <typename CharT>
ParsedFormat ParseFormat(const CharT* format) {
  ParsedFormat parsed;
  size_t at = 0;
  auto addKind = [&parsed](Kind kind) {
    parsed.kinds.push_back(kind);
    return parsed.kinds.size() - 1;
  };
  while (format[at] != 0) {
    if (format[at] != '%') {
      Piece literal{Meaning::Literal, {}, at, 0};
      while (format[at] != 0 && format[at] != '%') ++at;
      literal.literalLength = at - literal.literalStart;
      parsed.pieces.push_back(literal);
      continue;
    }
    ++at;
    Piece piece{Meaning::Unknown, {}};
    Directive& d = piece.directive;
    for (bool flags = true; flags;) {
      switch (format[at]) {
        case '-': d.leftAlign = true; ++at; break;
        case '+': d.plusSign = true; ++at; break;
        case ' ': d.spaceSign = true; ++at; break;
        case '#': d.alternate = true; ++at; break;
        case '0': d.zeroPad = true; ++at; break;
        default: flags = false; break;
      }
    }
    if (format[at] == '*') {
      ++at;
      d.widthStar = true;
      d.widthArgument = addKind(Kind::Int);
    } else {
      d.width = ParseNumber(format, &at);
    }
    if (format[at] == '.') {
      ++at;
      d.hasPrecision = true;
      if (format[at] == '*') {
        ++at;
        d.precisionStar = true;
        d.precisionArgument = addKind(Kind::Int);
      } else {
        d.precision = ParseNumber(format, &at);
      }
    }
    d.modifier = ParseModifier(format, &at);
    d.conversion = static_cast<unsigned>(format[at]);
    if (d.conversion == 0) {  // the format ends inside the directive
      parsed.pieces.push_back(piece);
      break;
    }
    ++at;
    const std::string& m = d.modifier;
    const bool formatIsWide = sizeof(CharT) == 2;
    switch (d.conversion) {
      case '%':
        piece.meaning = (m.empty() && !d.leftAlign && !d.plusSign && !d.spaceSign && !d.alternate && !d.zeroPad &&
                         !d.widthStar && d.width == 0 && !d.hasPrecision)
                            ? Meaning::Percent
                            : Meaning::PercentOther;
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        bool isSigned = d.conversion == 'd' || d.conversion == 'i';
        piece.meaning = Meaning::Integer;
        Kind kind;
        if (OneOf(m, {"", "hh", "h", "l", "I32"})) {
          kind = isSigned ? Kind::Int : Kind::Unsigned;
        } else if (OneOf(m, {"ll", "I64"})) {
          kind = isSigned ? Kind::LongLong : Kind::UnsignedLongLong;
        } else if (OneOf(m, {"j", "z", "I", "t"})) {
          kind = isSigned ? Kind::Long : Kind::UnsignedLong;
        } else {
          parsed.usable = false;
          return parsed;
        }
        d.valueArgument = addKind(kind);
        d.hasValue = true;
        break;
      }
      case 'p':
        if (!m.empty()) {
          parsed.usable = false;
          return parsed;
        }
        piece.meaning = Meaning::Pointer;
        d.valueArgument = addKind(Kind::NarrowPointer);
        d.hasValue = true;
        break;
      case 'c':
      case 'C':
      case 's':
      case 'S': {
        bool upper = d.conversion == 'C' || d.conversion == 'S';
        bool wide;
        if (m.empty()) {
          wide = formatIsWide != upper;
        } else if (!upper && m == "h") {
          wide = false;
        } else if (!upper && (m == "l" || m == "w")) {
          wide = true;
        } else {
          parsed.usable = false;
          return parsed;
        }
        piece.textWidth = wide ? TextWidth::Wide : TextWidth::Narrow;
        bool isString = d.conversion == 's' || d.conversion == 'S';
        piece.meaning = isString ? Meaning::String : Meaning::Character;
        d.valueArgument = addKind(isString ? (wide ? Kind::WidePointer : Kind::NarrowPointer) : Kind::Int);
        d.hasValue = true;
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        if (!OneOf(m, {"", "l", "L"})) {
          parsed.usable = false;
          return parsed;
        }
        piece.meaning = Meaning::Float;
        d.valueArgument = addKind(m == "L" ? Kind::LongDouble : Kind::Double);
        d.hasValue = true;
        break;
      case 'n':
        // Refused like any unknown conversion; should it ever write, it writes here.
        d.valueArgument = addKind(Kind::IntPointer);
        d.hasValue = true;
        parsed.pieces.push_back(piece);
        goto done;
      default:
        parsed.pieces.push_back(piece);
        goto done;
    }
    parsed.pieces.push_back(piece);
  }
done:
  if (parsed.kinds.size() > kMaxArguments) parsed.usable = false;
  return parsed;
}

// ---- Calling with exactly typed arguments ----------------------------------------------------

template <typename Call, typename... Values>
HRESULT CallWith(const Call& call, const Argument* arguments, size_t count, Values... values) {
  if constexpr (sizeof...(Values) == kMaxArguments) {
    return call(values...);
  } else {
    if (count == 0) return call(values...);
    const Argument& a = arguments[0];
    const Argument* rest = arguments + 1;
    switch (a.kind) {
      case Kind::Int: return CallWith(call, rest, count - 1, values..., static_cast<int>(a.integer));
      case Kind::Unsigned: return CallWith(call, rest, count - 1, values..., static_cast<unsigned>(a.unsignedValue));
      case Kind::Long: return CallWith(call, rest, count - 1, values..., static_cast<long>(a.integer));
      case Kind::UnsignedLong:
        return CallWith(call, rest, count - 1, values..., static_cast<unsigned long>(a.unsignedValue));
      case Kind::LongLong: return CallWith(call, rest, count - 1, values..., a.integer);
      case Kind::UnsignedLongLong: return CallWith(call, rest, count - 1, values..., a.unsignedValue);
      case Kind::Double: return CallWith(call, rest, count - 1, values..., a.real);
      case Kind::LongDouble: return CallWith(call, rest, count - 1, values..., static_cast<long double>(a.real));
      case Kind::NarrowPointer: return CallWith(call, rest, count - 1, values..., a.narrow);
      case Kind::WidePointer: return CallWith(call, rest, count - 1, values..., a.wide);
      case Kind::IntPointer: return CallWith(call, rest, count - 1, values..., a.counter);
    }
    return call(values...);
  }
}

// ---- Rendering for comparison -----------------------------------------------------------------

// Decodes well-formed UTF-8 or UTF-16 into code points.
std::vector<unsigned> CodePoints(const char* text) {
  std::vector<unsigned> points;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned lead = *p++;
    unsigned followers = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    unsigned point = followers == 0 ? lead : lead & (0x3F >> followers);
    for (unsigned i = 0; i < followers; ++i) point = (point << 6) | (*p++ & 0x3Fu);
    points.push_back(point);
  }
  return points;
}

std::vector<unsigned> CodePoints(const char16_t* text) {
  std::vector<unsigned> points;
  for (; *text != 0; ++text) {
    unsigned unit = *text;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[1] - 0xDC00u);
      ++text;
    }
    points.push_back(unit);
  }
  return points;
}

void AppendUnits(unsigned point, std::string* out) {
  if (point < 0x80) {
    out->push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (point >> 6)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

void AppendUnits(unsigned point, std::u16string* out) {
  if (point < 0x10000) {
    out->push_back(static_cast<char16_t>(point));
  } else {
    out->push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
  }
}

template <typename CharT>
std::basic_string<CharT> Widen(const std::string& ascii) {
  return std::basic_string<CharT>(ascii.begin(), ascii.end());
}

template <typename CharT>
void Pad(const Directive& d, std::basic_string<CharT> body, std::basic_string<CharT>* out) {
  size_t pad = d.width > body.size() ? d.width - body.size() : 0;
  if (d.leftAlign) {
    *out += body;
    out->append(pad, CharT(' '));
  } else {
    out->append(pad, CharT(' '));
    *out += body;
  }
}

// The C library's rendering of one numeric conversion with the directive's flags, width
// and precision (already resolved from '*'), and `length` as its length modifier.
template <typename Value>
std::string Snprintf(const Directive& d, const char* length, char conversion, Value value, bool dropAlternate,
                     bool forcePrecision16) {
  std::string directiveText = "%";
  if (d.leftAlign) directiveText += '-';
  if (d.plusSign) directiveText += '+';
  if (d.spaceSign) directiveText += ' ';
  if (d.alternate && !dropAlternate) directiveText += '#';
  if (d.zeroPad) directiveText += '0';
  if (d.width != 0) directiveText += std::to_string(d.width);
  if (forcePrecision16) {
    directiveText += ".16";
  } else if (d.hasPrecision) {
    directiveText += "." + std::to_string(d.precision);
  }
  directiveText += length;
  directiveText += conversion;
  char buffer[4096];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
  int rendered = snprintf(buffer, sizeof buffer, directiveText.c_str(), value);
#pragma clang diagnostic pop
  FUZZ_CHECK(rendered >= 0 && static_cast<size_t>(rendered) < sizeof buffer, "snprintf of %s", directiveText.c_str());
  return std::string(buffer, static_cast<size_t>(rendered));
}

// Renders the text the format stands for; FALSE when some piece cannot be compared.
template <typename CharT>
bool Render(const CharT* format, ParsedFormat& parsed, const std::vector<Argument>& arguments,
            const std::vector<bool>& wellFormed, std::basic_string<CharT>* text, bool* faulty) {
  *faulty = false;
  for (Piece& piece : parsed.pieces) {
    Directive d = piece.directive;
    if (d.widthStar) {
      long long width = arguments[d.widthArgument].integer;
      if (width < 0) {
        d.leftAlign = true;
        width = -width;
      }
      d.width = static_cast<size_t>(width);
    }
    if (d.precisionStar) {
      long long precision = arguments[d.precisionArgument].integer;
      d.hasPrecision = precision >= 0;
      d.precision = precision >= 0 ? static_cast<size_t>(precision) : 0;
    }
    if (d.width > kMaxComparedField || d.precision > kMaxComparedField) return false;
    const Argument* value = d.hasValue ? &arguments[d.valueArgument] : nullptr;
    switch (piece.meaning) {
      case Meaning::Literal: text->append(format + piece.literalStart, piece.literalLength); break;
      case Meaning::Percent: text->push_back(CharT('%')); break;
      case Meaning::PercentOther: return false;
      case Meaning::Unknown: *faulty = true; return true;
      case Meaning::Integer: {
        char conversion = static_cast<char>(d.conversion);
        std::string digits;
        const std::string& m = d.modifier;
        const char* small = m == "hh" ? "hh" : m == "h" ? "h" : "";
        switch (value->kind) {
          case Kind::Int: digits = Snprintf(d, small, conversion, static_cast<int>(value->integer), false, false); break;
          case Kind::Unsigned:
            digits = Snprintf(d, small, conversion, static_cast<unsigned>(value->unsignedValue), false, false);
            break;
          case Kind::Long: digits = Snprintf(d, "l", conversion, static_cast<long>(value->integer), false, false); break;
          case Kind::UnsignedLong:
            digits = Snprintf(d, "l", conversion, static_cast<unsigned long>(value->unsignedValue), false, false);
            break;
          case Kind::LongLong: digits = Snprintf(d, "ll", conversion, value->integer, false, false); break;
          default: digits = Snprintf(d, "ll", conversion, value->unsignedValue, false, false); break;
        }
        *text += Widen<CharT>(digits);
        break;
      }
      case Meaning::Pointer: {
        Directive pointer = d;
        pointer.plusSign = pointer.spaceSign = false;
        *text += Widen<CharT>(Snprintf(pointer, "ll", 'X', value->unsignedValue, true, true));
        break;
      }
      case Meaning::Float: {
        if (d.precision > kMaxComparedFloatPrecision) return false;
        *text += Widen<CharT>(Snprintf(d, "", static_cast<char>(d.conversion), value->real, false, false));
        break;
      }
      case Meaning::Character:
      case Meaning::String: {
        // The C language leaves these flags undefined for text, and precision for a character.
        if (d.zeroPad || d.plusSign || d.spaceSign || d.alternate) return false;
        bool isCharacter = piece.meaning == Meaning::Character;
        if (isCharacter && d.hasPrecision) return false;
        bool sourceWide = piece.textWidth == TextWidth::Wide;
        bool sameWidth = sourceWide == (sizeof(CharT) == 2);
        std::basic_string<CharT> body;
        if (isCharacter) {
          unsigned unit = sourceWide ? static_cast<char16_t>(value->integer) : static_cast<unsigned char>(value->integer);
          if (sameWidth) {
            body.push_back(static_cast<CharT>(unit));
          } else {
            bool malformed = sourceWide ? (unit >= 0xD800 && unit <= 0xDFFF) : unit >= 0x80;
            AppendUnits(malformed ? 0xFFFDu : unit, &body);
          }
        } else {
          if (!sameWidth && !wellFormed[d.valueArgument]) return false;
          std::basic_string<CharT> whole;
          if (sourceWide) {
            const char16_t* source = value->wide != nullptr ? value->wide : u"(null)";
            if (sameWidth) {
              for (const char16_t* p = source; *p != 0; ++p) whole.push_back(static_cast<CharT>(*p));
            }
            for (unsigned point : sameWidth ? std::vector<unsigned>() : CodePoints(source)) {
              std::basic_string<CharT> units;
              AppendUnits(point, &units);
              if (d.hasPrecision && whole.size() + units.size() > d.precision) break;
              whole += units;
            }
          } else {
            const char* source = value->narrow != nullptr ? value->narrow : "(null)";
            if (sameWidth) {
              for (const char* p = source; *p != 0; ++p) whole.push_back(static_cast<CharT>(*p));
            }
            for (unsigned point : sameWidth ? std::vector<unsigned>() : CodePoints(source)) {
              std::basic_string<CharT> units;
              AppendUnits(point, &units);
              if (d.hasPrecision && whole.size() + units.size() > d.precision) break;
              whole += units;
            }
          }
          if (sameWidth && d.hasPrecision && whole.size() > d.precision) whole.resize(d.precision);
          body = whole;
        }
        Pad(d, body, text);
        break;
      }
    }
  }
  return true;
}

// ---- One input --------------------------------------------------------------------------------

enum class Variant { Wide, WideBytes, Narrow };

std::vector<Argument> MakeArguments(FuzzedDataProvider& data, const std::vector<Kind>& kinds,
                                    const std::vector<int*>& counters, std::vector<bool>* wellFormed) {
  std::vector<Argument> arguments;
  size_t counter = 0;
  for (Kind kind : kinds) {
    Argument a{kind};
    bool formed = true;
    switch (kind) {
      case Kind::Int: a.integer = data.ConsumeIntegral<int>(); break;
      case Kind::Long:
      case Kind::LongLong: a.integer = data.ConsumeIntegral<long long>(); break;
      case Kind::Unsigned: a.unsignedValue = data.ConsumeIntegral<unsigned>(); break;
      case Kind::UnsignedLong:
      case Kind::UnsignedLongLong: a.unsignedValue = data.ConsumeIntegral<unsigned long long>(); break;
      case Kind::Double:
      case Kind::LongDouble: {
        uint64_t bits = data.ConsumeIntegral<uint64_t>();
        memcpy(&a.real, &bits, sizeof bits);
        break;
      }
      case Kind::NarrowPointer: {
        const NarrowText& t = data.PickValueInArray(kNarrowTexts);
        a.narrow = t.text;
        formed = t.wellFormed;
        a.unsignedValue = reinterpret_cast<uintptr_t>(t.text);  // what %p prints
        break;
      }
      case Kind::WidePointer: {
        const WideText& t = data.PickValueInArray(kWideTexts);
        a.wide = t.text;
        formed = t.wellFormed;
        break;
      }
      case Kind::IntPointer: a.counter = counters[counter++ % counters.size()]; break;
    }
    arguments.push_back(a);
    wellFormed->push_back(formed);
  }
  return arguments;
}

// A character argument never renders as a zero unit, so the stored text ends at its first
// terminator.
void AvoidZeroCharacters(const ParsedFormat& parsed, std::vector<Argument>* arguments) {
  for (const Piece& piece : parsed.pieces) {
    if (piece.meaning != Meaning::Character) continue;
    Argument& a = (*arguments)[piece.directive.valueArgument];
    bool zero = piece.textWidth == TextWidth::Wide ? static_cast<char16_t>(a.integer) == 0
                                                   : static_cast<unsigned char>(a.integer) == 0;
    if (zero) a.integer = 'x';
  }
}

template <typename CharT>
size_t TextLength(const CharT* text, size_t capacity) {
  size_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  return length;
}

template <typename CharT>
void RunFormat(FuzzedDataProvider& data, Variant variant) {
  constexpr bool kWide = sizeof(CharT) == 2;
  // Capacity of the call under test, in the unit the operation takes.
  size_t capacity = 0;
  if (data.ConsumeIntegralInRange<int>(0, 9) == 0) {
    // Capacities outside 1 ... 0x7FFFFFFF characters; one byte is no character.
    capacity = variant == Variant::WideBytes
                   ? data.PickValueInArray({size_t{0}, size_t{1}, size_t{0x100000000}, size_t{0x100000001}, SIZE_MAX})
                   : data.PickValueInArray({size_t{0}, size_t{0x80000000}, size_t{0x100000000}, SIZE_MAX});
  } else {
    capacity = data.ConsumeIntegralInRange<size_t>(0, 400);
  }
  const bool nullDestination = data.ConsumeIntegralInRange<int>(0, 63) == 0;
  const bool nullFormat = data.ConsumeIntegralInRange<int>(0, 63) == 0;

  // The format: the rest of the input, ended by its first zero unit.
  std::basic_string<CharT> format;
  if constexpr (kWide) {
    format = hcy::fuzz::ConsumeWideText(data, 512);
  } else {
    format = hcy::fuzz::ConsumeNarrowText(data, 512);
  }
  ParsedFormat parsed = ParseFormat(format.c_str());
  if (!parsed.usable) return;
  int counters[kMaxArguments] = {};
  std::vector<int*> counterPlaces;
  for (int& c : counters) counterPlaces.push_back(&c);
  std::vector<bool> wellFormed;
  std::vector<Argument> arguments = MakeArguments(data, parsed.kinds, counterPlaces, &wellFormed);
  AvoidZeroCharacters(parsed, &arguments);

  const size_t unitBytes = sizeof(CharT);
  const CharT kUntouched = static_cast<CharT>(kWide ? 0xBEEF : 0x7E);
  auto formatInto = [&](CharT* destination, size_t units, const CharT* formatText) -> HRESULT {
    auto call = [&](auto... values) -> HRESULT {
      if constexpr (kWide) {
        if (variant == Variant::WideBytes) {
          return BoundedFormatBytes(reinterpret_cast<LPWSTR>(destination), units, reinterpret_cast<LPCWSTR>(formatText),
                                    values...);
        }
        return BoundedFormat(reinterpret_cast<LPWSTR>(destination), units, reinterpret_cast<LPCWSTR>(formatText),
                             values...);
      } else {
        return BoundedFormatNarrow(destination, units, formatText, values...);
      }
    };
    return CallWith(call, arguments.data(), arguments.size());
  };

  // The roomy reference call.
  GuardedBuffer roomy(kRoomyCapacity * unitBytes, 0);
  CharT* roomyText = reinterpret_cast<CharT*>(roomy.data());
  for (size_t i = 0; i < kRoomyCapacity; ++i) roomyText[i] = kUntouched;
  const size_t roomyUnits = variant == Variant::WideBytes ? kRoomyCapacity * 2 : kRoomyCapacity;
  HRESULT roomyResult = formatInto(roomyText, roomyUnits, format.c_str());
  FUZZ_CHECK(roomy.GuardsIntact(), "the roomy call wrote outside its buffer");
  FUZZ_CHECK(roomyResult == S_OK || roomyResult == STRSAFE_E_INSUFFICIENT_BUFFER, "roomy result 0x%08X",
             static_cast<unsigned>(roomyResult));
  size_t roomyLength = TextLength(roomyText, kRoomyCapacity);
  FUZZ_CHECK(roomyLength < kRoomyCapacity, "the roomy text is not terminated");
  if (roomyResult != S_OK) FUZZ_CHECK(roomyText[kRoomyCapacity - 1] == 0, "no terminator at the roomy end");
  std::basic_string<CharT> roomyString(roomyText, roomyLength);
  for (int c : counters) FUZZ_CHECK(c == 0, "a %%n conversion wrote through its argument");

  // The text the format stands for, where every piece can be rendered.
  std::basic_string<CharT> expected;
  bool faulty = false;
  bool compared = Render(format.c_str(), parsed, arguments, wellFormed, &expected, &faulty);
  if (compared && expected.size() < kRoomyCapacity - 1) {
    FUZZ_CHECK(roomyString == expected, "the text differs from the rendered one (%zu and %zu units)",
               roomyString.size(), expected.size());
    FUZZ_CHECK((roomyResult == S_OK) == !faulty, "result 0x%08X for a format that is %s",
               static_cast<unsigned>(roomyResult), faulty ? "faulty" : "whole");
  }

  // The call under test: a buffer of the capacity's size, or of one unit when the
  // capacity is invalid, so that any write past it shows.
  size_t units = variant == Variant::WideBytes ? capacity / 2 : capacity;
  bool valid = units >= 1 && units <= 0x7FFFFFFF && !nullDestination && !nullFormat;
  size_t bufferUnits = valid ? units : 1;
  GuardedBuffer buffer(bufferUnits * unitBytes, 0);
  CharT* destination = reinterpret_cast<CharT*>(buffer.data());
  for (size_t i = 0; i < bufferUnits; ++i) destination[i] = kUntouched;
  HRESULT result = formatInto(nullDestination ? nullptr : destination, capacity, nullFormat ? nullptr : format.c_str());
  FUZZ_CHECK(buffer.GuardsIntact(), "the call wrote outside its capacity of %zu", capacity);
  if (!valid) {
    FUZZ_CHECK(result == STRSAFE_E_INVALID_PARAMETER, "result 0x%08X for an invalid request (capacity %zu)",
               static_cast<unsigned>(result), capacity);
    FUZZ_CHECK(destination[0] == kUntouched, "an invalid request wrote");
    return;
  }
  size_t length = TextLength(destination, units);
  FUZZ_CHECK(length < units, "no terminator inside the capacity of %zu", units);
  // The stored text is the start of the roomy text, as long as the capacity allows.
  size_t fits = roomyString.size() < units - 1 ? roomyString.size() : units - 1;
  FUZZ_CHECK(length == fits && std::basic_string<CharT>(destination, length) == roomyString.substr(0, fits),
             "capacity %zu stored %zu units, the roomy call %zu", units, length, roomyString.size());
  bool whole = roomyResult == S_OK && roomyString.size() <= units - 1;
  FUZZ_CHECK(result == (whole ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER), "result 0x%08X at capacity %zu (roomy 0x%08X)",
             static_cast<unsigned>(result), units, static_cast<unsigned>(roomyResult));
  if (result != S_OK) FUZZ_CHECK(destination[units - 1] == 0, "a cut text has no terminator at the capacity's end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: RunFormat<char16_t>(data, Variant::Wide); break;
    case 1: RunFormat<char16_t>(data, Variant::WideBytes); break;
    default: RunFormat<char>(data, Variant::Narrow); break;
  }
  return 0;
}
