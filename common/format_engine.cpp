#include "common/format_engine.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>

namespace {

// Widths, precisions and padding never need to exceed the largest valid capacity.
constexpr size_t kMaxFieldSize = 0x7FFFFFFF;

// ---- Output ----------------------------------------------------------------------------

template <typename CharT>
struct Sink {
  CharT* out;
  size_t room;
  size_t used;
  bool cut;  // a character did not fit; nothing more is written
};

template <typename CharT>
void Put(Sink<CharT>* sink, CharT unit) {
  if (sink->used < sink->room) {
    sink->out[sink->used++] = unit;
  } else {
    sink->cut = true;
  }
}

template <typename CharT>
void PutRepeated(Sink<CharT>* sink, char unit, size_t count) {
  for (; count != 0 && !sink->cut; --count) {
    Put(sink, static_cast<CharT>(unit));
  }
}

template <typename CharT>
void PutAscii(Sink<CharT>* sink, const char* text, size_t length) {
  for (size_t i = 0; i < length && !sink->cut; ++i) {
    Put(sink, static_cast<CharT>(text[i]));
  }
}

// ---- Conversion directives: flags, width, precision, length -------------------------

enum LengthModifier {
  LENGTH_NONE,
  LENGTH_CHAR,         // hh
  LENGTH_SHORT,        // h
  LENGTH_LONG,         // l: 32 bits for integers, wide for characters and strings
  LENGTH_LONG_LONG,    // ll, I64
  LENGTH_INT32,        // I32
  LENGTH_INTMAX,       // j
  LENGTH_SIZE,         // z, I
  LENGTH_PTRDIFF,      // t
  LENGTH_LONG_DOUBLE,  // L
  LENGTH_WIDE,         // w
};

struct Directive {
  bool leftAlign;
  bool plusSign;
  bool spaceSign;
  bool alternate;
  bool zeroPad;
  size_t width;
  bool hasPrecision;
  size_t precision;
  LengthModifier length;
};

size_t AddDigit(size_t value, unsigned digit) {
  size_t next = value * 10 + digit;
  return next > kMaxFieldSize ? kMaxFieldSize : next;
}

template <typename CharT>
bool IsDigit(CharT unit) {
  return unit >= '0' && unit <= '9';
}

template <typename CharT>
size_t ParseNumber(const CharT** cursor) {
  size_t value = 0;
  while (IsDigit(**cursor)) {
    value = AddDigit(value, static_cast<unsigned>(**cursor - '0'));
    ++*cursor;
  }
  return value;
}

template <typename CharT>
void ParseFlags(const CharT** cursor, Directive* directive) {
  for (;; ++*cursor) {
    switch (**cursor) {
      case '-': directive->leftAlign = true; break;
      case '+': directive->plusSign = true; break;
      case ' ': directive->spaceSign = true; break;
      case '#': directive->alternate = true; break;
      case '0': directive->zeroPad = true; break;
      default: return;
    }
  }
}

template <typename CharT>
void ParseLength(const CharT** cursor, Directive* directive) {
  const CharT* p = *cursor;
  switch (*p) {
    case 'h':
      if (p[1] == 'h') {
        directive->length = LENGTH_CHAR;
        p += 2;
      } else {
        directive->length = LENGTH_SHORT;
        p += 1;
      }
      break;
    case 'l':
      if (p[1] == 'l') {
        directive->length = LENGTH_LONG_LONG;
        p += 2;
      } else {
        directive->length = LENGTH_LONG;
        p += 1;
      }
      break;
    case 'I':
      if (p[1] == '6' && p[2] == '4') {
        directive->length = LENGTH_LONG_LONG;
        p += 3;
      } else if (p[1] == '3' && p[2] == '2') {
        directive->length = LENGTH_INT32;
        p += 3;
      } else {
        directive->length = LENGTH_SIZE;
        p += 1;
      }
      break;
    case 'j':
      directive->length = LENGTH_INTMAX;
      ++p;
      break;
    case 'z':
      directive->length = LENGTH_SIZE;
      ++p;
      break;
    case 't':
      directive->length = LENGTH_PTRDIFF;
      ++p;
      break;
    case 'L':
      directive->length = LENGTH_LONG_DOUBLE;
      ++p;
      break;
    case 'w':
      directive->length = LENGTH_WIDE;
      ++p;
      break;
    default: break;
  }
  *cursor = p;
}

// ---- Text: characters and strings ----------------------------------------------------------

// Decodes one character of UTF-8 at *cursor, never reading at or past `end` (null: the
// text ends at its terminator). Malformed input yields U+FFFD and consumes one byte.
unsigned DecodeCharacter(const char** cursor, const char* end) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
  size_t left = end != nullptr ? static_cast<size_t>(end - *cursor) : SIZE_MAX;
  char32_t codePoint;
  bool wellFormed;
  size_t used = DecodeUtf8(p, left, &codePoint, &wellFormed);
  *cursor += wellFormed ? used : 1;
  return wellFormed ? codePoint : kReplacementCharacter;
}

// Decodes one character of UTF-16 at *cursor; a lone surrogate yields U+FFFD.
unsigned DecodeCharacter(const WCHAR** cursor, const WCHAR* end) {
  size_t at = 0;
  char32_t codePoint = DecodeUtf16(*cursor, end != nullptr ? static_cast<size_t>(end - *cursor) : SIZE_MAX, &at);
  *cursor += at;
  return IsSurrogate(codePoint) ? kReplacementCharacter : codePoint;
}

size_t EncodeCharacter(unsigned codePoint, char* units) { return EncodeUtf8(codePoint, units); }

size_t EncodeCharacter(unsigned codePoint, WCHAR* units) { return EncodeUtf16(codePoint, units); }

// Takes the next character from the source and gives its units in the output's width:
// a unit as it stands when both widths agree, a re-encoded character otherwise.
template <typename CharT, typename SourceT>
size_t NextOutputUnits(const SourceT** cursor, const SourceT* end, CharT* units) {
  if constexpr (sizeof(CharT) == sizeof(SourceT)) {
    units[0] = static_cast<CharT>(*(*cursor)++);
    return 1;
  } else {
    return EncodeCharacter(DecodeCharacter(cursor, end), units);
  }
}

template <typename SourceT>
const SourceT* NullText() {
  if constexpr (sizeof(SourceT) == 1) {
    return "(null)";
  } else {
    return HCY_TEXT("(null)");
  }
}

// Walks the text as the conversion emits it: up to `end`, or to the terminator when `end`
// is null, stopping before a character that would pass the precision. Writes the units to
// `sink` when one is given; returns how many units the text has.
template <typename CharT, typename SourceT>
size_t WalkText(const Directive& directive, const SourceT* text, const SourceT* end,
                Sink<CharT>* sink) {
  size_t count = 0;
  // The precision is tested before the next unit is read: a string with a precision need
  // not be terminated.
  while (!(directive.hasPrecision && count >= directive.precision) &&
         (end != nullptr ? text != end : *text != 0)) {
    CharT units[4];
    size_t n = NextOutputUnits(&text, end, units);
    if (directive.hasPrecision && count + n > directive.precision) {
      break;
    }
    count += n;
    if (sink != nullptr) {
      for (size_t i = 0; i < n; ++i) {
        Put(sink, units[i]);
      }
      if (sink->cut) {
        break;
      }
    }
  }
  return count;
}

template <typename CharT, typename SourceT>
void EmitText(Sink<CharT>* sink, const Directive& directive, const SourceT* text,
              const SourceT* end) {
  if (text == nullptr) {
    text = NullText<SourceT>();
    end = nullptr;
  }
  size_t pad = 0;
  if (directive.width != 0) {
    size_t length = WalkText<CharT>(directive, text, end, static_cast<Sink<CharT>*>(nullptr));
    pad = directive.width > length ? directive.width - length : 0;
  }
  if (!directive.leftAlign) {
    PutRepeated(sink, ' ', pad);
  }
  WalkText(directive, text, end, sink);
  if (directive.leftAlign) {
    PutRepeated(sink, ' ', pad);
  }
}

// ---- Numbers ------------------------------------------------------------------------------

char SignFor(const Directive& directive, bool negative) {
  if (negative) {
    return '-';
  }
  if (directive.plusSign) {
    return '+';
  }
  return directive.spaceSign ? ' ' : 0;
}

// Lays out prefix, zeros and digits within the field width.
template <typename CharT>
void EmitField(Sink<CharT>* sink, const Directive& directive, const char* prefix,
               size_t prefixLength, size_t zeros, const char* digits, size_t digitCount,
               bool zeroPadAllowed) {
  size_t total = prefixLength + zeros + digitCount;
  size_t pad = directive.width > total ? directive.width - total : 0;
  bool padWithZeros = directive.zeroPad && !directive.leftAlign && zeroPadAllowed;
  if (!directive.leftAlign && !padWithZeros) {
    PutRepeated(sink, ' ', pad);
  }
  PutAscii(sink, prefix, prefixLength);
  if (padWithZeros) {
    PutRepeated(sink, '0', pad);
  }
  PutRepeated(sink, '0', zeros);
  PutAscii(sink, digits, digitCount);
  if (directive.leftAlign) {
    PutRepeated(sink, ' ', pad);
  }
}

// `conversion` is d, u, o, x or X; `negative` only ever comes with d.
template <typename CharT>
void EmitInteger(Sink<CharT>* sink, const Directive& directive, char conversion,
                 unsigned long long magnitude, bool negative) {
  unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  bool isZero = magnitude == 0;
  char reversed[24];
  size_t digitCount = 0;
  bool noDigits = directive.hasPrecision && directive.precision == 0 && isZero;
  if (!noDigits) {
    do {
      reversed[digitCount++] = digitSet[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
  }
  char digits[24];
  for (size_t i = 0; i < digitCount; ++i) {
    digits[i] = reversed[digitCount - 1 - i];
  }

  char prefix[2];
  size_t prefixLength = 0;
  if (conversion == 'd') {
    char sign = SignFor(directive, negative);
    if (sign != 0) {
      prefix[prefixLength++] = sign;
    }
  } else if (base == 16 && directive.alternate && !isZero) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = conversion;
  }

  size_t zeros = directive.hasPrecision && directive.precision > digitCount
                     ? directive.precision - digitCount
                     : 0;
  if (base == 8 && directive.alternate && zeros == 0 && (digitCount == 0 || digits[0] != '0')) {
    zeros = 1;  // the alternate form of octal always begins with 0
  }
  EmitField(sink, directive, prefix, prefixLength, zeros, digits, digitCount,
            !directive.hasPrecision);
}

// The digits of a non-negative floating value in the C library's own rendering.
int FloatDigits(char* out, size_t size, char conversion, bool alternate, int precision,
                double magnitude) {
  switch (conversion) {
    case 'f': return snprintf(out, size, alternate ? "%#.*f" : "%.*f", precision, magnitude);
    case 'F': return snprintf(out, size, alternate ? "%#.*F" : "%.*F", precision, magnitude);
    case 'e': return snprintf(out, size, alternate ? "%#.*e" : "%.*e", precision, magnitude);
    case 'E': return snprintf(out, size, alternate ? "%#.*E" : "%.*E", precision, magnitude);
    case 'g': return snprintf(out, size, alternate ? "%#.*g" : "%.*g", precision, magnitude);
    default: return snprintf(out, size, alternate ? "%#.*G" : "%.*G", precision, magnitude);
  }
}

// False when the rendering is longer than the engine's digit buffer (a precision of
// several hundred digits); that counts as a faulty conversion.
template <typename CharT>
bool EmitFloat(Sink<CharT>* sink, const Directive& directive, char conversion, double value) {
  char digits[1024];
  int precision = directive.hasPrecision ? static_cast<int>(directive.precision) : 6;
  // The C library renders into memory of the precision's size (gigabytes for a precision
  // near 2^31), so a precision that cannot fit is settled first. At sizeof digits or more,
  // f, e and alternate g show every digit asked for and cannot fit; g without # drops
  // trailing zeros, and from sizeof digits - 1 up it shows all the digits a double has (at
  // most 767), so it is rendered there; infinity and NaN show no digits at all.
  if (precision >= static_cast<int>(sizeof digits)) {
    bool general = conversion == 'g' || conversion == 'G';
    if (!isfinite(value)) {
      precision = 0;
    } else if (general && !directive.alternate) {
      precision = static_cast<int>(sizeof digits) - 1;
    } else {
      return false;
    }
  }
  int length =
      FloatDigits(digits, sizeof digits, conversion, directive.alternate, precision, fabs(value));
  if (length < 0 || static_cast<size_t>(length) >= sizeof digits) {
    return false;
  }
  char prefix[1];
  size_t prefixLength = 0;
  char sign = SignFor(directive, signbit(value) != 0);
  if (sign != 0) {
    prefix[prefixLength++] = sign;
  }
  EmitField(sink, directive, prefix, prefixLength, 0, digits, static_cast<size_t>(length),
            isfinite(value) != 0);
  return true;
}

// ---- The engine ---------------------------------------------------------------------------

enum TextWidth { TEXT_NARROW, TEXT_WIDE, TEXT_UNSUPPORTED };

// Which width of character or string a c/C/s/S conversion takes. The lower-case letter
// takes the format's own width, the upper-case one the other.
template <typename CharT>
TextWidth ArgumentTextWidth(const Directive& directive, bool upperCase) {
  switch (directive.length) {
    case LENGTH_SHORT: return TEXT_NARROW;
    case LENGTH_LONG:
    case LENGTH_WIDE: return TEXT_WIDE;
    case LENGTH_NONE: {
      bool formatIsWide = sizeof(CharT) == sizeof(WCHAR);
      return formatIsWide != upperCase ? TEXT_WIDE : TEXT_NARROW;
    }
    default: return TEXT_UNSUPPORTED;
  }
}

template <typename CharT>
FormatOutcome FormatText(CharT* out, size_t room, const CharT* format, va_list args,
                         size_t* written) {
  Sink<CharT> sink{out, room, 0, false};
  bool faulty = false;
  const CharT* p = format;
  while (*p != 0 && !faulty && !sink.cut) {
    if (*p != '%') {
      Put(&sink, *p++);
      continue;
    }
    ++p;
    Directive directive{};
    ParseFlags(&p, &directive);
    if (*p == '*') {
      ++p;
      int width = va_arg(args, int);
      if (width < 0) {
        directive.leftAlign = true;
        directive.width = static_cast<size_t>(-static_cast<long long>(width));
      } else {
        directive.width = static_cast<size_t>(width);
      }
      if (directive.width > kMaxFieldSize) {
        directive.width = kMaxFieldSize;
      }
    } else {
      directive.width = ParseNumber(&p);
    }
    if (*p == '.') {
      ++p;
      directive.hasPrecision = true;
      if (*p == '*') {
        ++p;
        int precision = va_arg(args, int);
        directive.hasPrecision = precision >= 0;  // a negative precision counts as none
        directive.precision = precision >= 0 ? static_cast<size_t>(precision) : 0;
      } else {
        directive.precision = ParseNumber(&p);
      }
    }
    ParseLength(&p, &directive);

    CharT conversion = *p;
    if (conversion == 0) {
      faulty = true;
      break;
    }
    ++p;
    switch (conversion) {
      case '%': Put(&sink, static_cast<CharT>('%')); break;

      case 'd':
      case 'i': {
        long long value;
        switch (directive.length) {
          case LENGTH_CHAR: value = static_cast<signed char>(va_arg(args, int)); break;
          case LENGTH_SHORT: value = static_cast<short>(va_arg(args, int)); break;
          case LENGTH_LONG_LONG:
          case LENGTH_LONG_DOUBLE: value = va_arg(args, long long); break;
          case LENGTH_INTMAX: value = static_cast<long long>(va_arg(args, intmax_t)); break;
          case LENGTH_SIZE:
          case LENGTH_PTRDIFF: value = static_cast<long long>(va_arg(args, ptrdiff_t)); break;
          case LENGTH_NONE:
          case LENGTH_LONG:
          case LENGTH_INT32: value = va_arg(args, int); break;
          default: faulty = true; continue;
        }
        bool negative = value < 0;
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                                : static_cast<unsigned long long>(value);
        EmitInteger(&sink, directive, 'd', magnitude, negative);
        break;
      }

      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        unsigned long long value;
        switch (directive.length) {
          case LENGTH_CHAR: value = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case LENGTH_SHORT: value = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case LENGTH_LONG_LONG:
          case LENGTH_LONG_DOUBLE: value = va_arg(args, unsigned long long); break;
          case LENGTH_INTMAX:
            value = static_cast<unsigned long long>(va_arg(args, uintmax_t));
            break;
          case LENGTH_SIZE:
          case LENGTH_PTRDIFF: value = va_arg(args, size_t); break;
          case LENGTH_NONE:
          case LENGTH_LONG:
          case LENGTH_INT32: value = va_arg(args, unsigned); break;
          default: faulty = true; continue;
        }
        EmitInteger(&sink, directive, static_cast<char>(conversion), value, false);
        break;
      }

      case 'p': {
        const void* pointer = va_arg(args, const void*);
        Directive pointerDirective = directive;
        pointerDirective.hasPrecision = true;
        pointerDirective.precision = 2 * sizeof(void*);
        pointerDirective.alternate = false;
        EmitInteger(&sink, pointerDirective, 'X', reinterpret_cast<uintptr_t>(pointer), false);
        break;
      }

      case 'c':
      case 'C': {
        TextWidth width = ArgumentTextWidth<CharT>(directive, conversion == 'C');
        Directive charDirective = directive;
        charDirective.hasPrecision = false;  // a character is printed whole
        if (width == TEXT_WIDE) {
          WCHAR unit = static_cast<WCHAR>(va_arg(args, int));
          EmitText(&sink, charDirective, &unit, &unit + 1);
        } else if (width == TEXT_NARROW) {
          char unit = static_cast<char>(va_arg(args, int));
          EmitText(&sink, charDirective, &unit, &unit + 1);
        } else {
          faulty = true;
        }
        break;
      }

      case 's':
      case 'S': {
        TextWidth width = ArgumentTextWidth<CharT>(directive, conversion == 'S');
        if (width == TEXT_WIDE) {
          EmitText(&sink, directive, va_arg(args, const WCHAR*),
                   static_cast<const WCHAR*>(nullptr));
        } else if (width == TEXT_NARROW) {
          EmitText(&sink, directive, va_arg(args, const char*), static_cast<const char*>(nullptr));
        } else {
          faulty = true;
        }
        break;
      }

      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        // long double is double on Windows; here its value is rendered through double.
        double value = directive.length == LENGTH_LONG_DOUBLE
                           ? static_cast<double>(va_arg(args, long double))
                           : va_arg(args, double);
        faulty = !EmitFloat(&sink, directive, static_cast<char>(conversion), value);
        break;
      }

      default:
        // Unknown conversions, and %n, which would write through a pointer in the
        // argument list.
        faulty = true;
        break;
    }
  }
  *written = sink.used;
  if (faulty) {
    return FORMAT_BAD_CONVERSION;
  }
  return sink.cut ? FORMAT_CUT : FORMAT_COMPLETE;
}

}  // namespace

FormatOutcome FormatWideText(WCHAR* out, size_t room, LPCWSTR format, va_list args,
                             size_t* written) {
  return FormatText(out, room, format, args, written);
}

FormatOutcome FormatNarrowText(char* out, size_t room, LPCSTR format, va_list args,
                               size_t* written) {
  return FormatText(out, room, format, args, written);
}
