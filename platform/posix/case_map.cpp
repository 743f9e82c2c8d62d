#include <stddef.h>

#include "platform/posix/case_map.h"

namespace hcy {
namespace {

// A run of upper-case letters: every unit of [first, last] maps to unit + delta, or, with
// `alternate`, only the units of the same parity as `first` do (upper and lower case
// interleaved, as in most Latin Extended blocks).
struct CaseRange {
  char16_t first;
  char16_t last;
  int delta;
  bool alternate;
};

// Sorted by `first`; ranges do not overlap.
constexpr CaseRange kRanges[] = {
    {0x0041, 0x005A, 32, false},     {0x00C0, 0x00D6, 32, false},    {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012E, 1, true},       {0x0130, 0x0130, -199, false},  {0x0132, 0x0136, 1, true},
    {0x0139, 0x0147, 1, true},       {0x014A, 0x0176, 1, true},      {0x0178, 0x0178, -121, false},
    {0x0179, 0x017D, 1, true},       {0x0181, 0x0181, 210, false},   {0x0182, 0x0184, 1, true},
    {0x0186, 0x0186, 206, false},    {0x0187, 0x0187, 1, false},     {0x0189, 0x018A, 205, false},
    {0x018B, 0x018B, 1, false},      {0x018E, 0x018E, 79, false},    {0x018F, 0x018F, 202, false},
    {0x0190, 0x0190, 203, false},    {0x0191, 0x0191, 1, false},     {0x0193, 0x0193, 205, false},
    {0x0194, 0x0194, 207, false},    {0x0196, 0x0196, 211, false},   {0x0197, 0x0197, 209, false},
    {0x0198, 0x0198, 1, false},      {0x019C, 0x019C, 211, false},   {0x019D, 0x019D, 213, false},
    {0x019F, 0x019F, 214, false},    {0x01A0, 0x01A4, 1, true},      {0x01A7, 0x01A7, 1, false},
    {0x01A9, 0x01A9, 218, false},    {0x01AC, 0x01AC, 1, false},     {0x01AE, 0x01AE, 218, false},
    {0x01AF, 0x01AF, 1, false},      {0x01B1, 0x01B2, 217, false},   {0x01B3, 0x01B5, 1, true},
    {0x01B7, 0x01B7, 219, false},    {0x01B8, 0x01B8, 1, false},     {0x01BC, 0x01BC, 1, false},
    {0x01C4, 0x01C4, 2, false},      {0x01C5, 0x01C5, 1, false},     {0x01C7, 0x01C7, 2, false},
    {0x01C8, 0x01C8, 1, false},      {0x01CA, 0x01CA, 2, false},     {0x01CB, 0x01DB, 1, true},
    {0x01DE, 0x01EE, 1, true},       {0x01F1, 0x01F1, 2, false},     {0x01F2, 0x01F4, 1, true},
    {0x01F6, 0x01F6, -97, false},    {0x01F7, 0x01F7, -56, false},   {0x01F8, 0x021E, 1, true},
    {0x0220, 0x0220, -130, false},   {0x0222, 0x0232, 1, true},      {0x023A, 0x023A, 10795, false},
    {0x023B, 0x023B, 1, false},      {0x023D, 0x023D, -163, false},  {0x023E, 0x023E, 10792, false},
    {0x0241, 0x0241, 1, false},      {0x0243, 0x0243, -195, false},  {0x0244, 0x0244, 69, false},
    {0x0245, 0x0245, 71, false},     {0x0246, 0x024E, 1, true},      {0x0370, 0x0372, 1, true},
    {0x0376, 0x0376, 1, false},      {0x037F, 0x037F, 116, false},   {0x0386, 0x0386, 38, false},
    {0x0388, 0x038A, 37, false},     {0x038C, 0x038C, 64, false},    {0x038E, 0x038F, 63, false},
    {0x0391, 0x03A1, 32, false},     {0x03A3, 0x03AB, 32, false},    {0x03CF, 0x03CF, 8, false},
    {0x03D8, 0x03EE, 1, true},       {0x03F4, 0x03F4, -60, false},   {0x03F7, 0x03F7, 1, false},
    {0x03F9, 0x03F9, -7, false},     {0x03FA, 0x03FA, 1, false},     {0x03FD, 0x03FF, -130, false},
    {0x0400, 0x040F, 80, false},     {0x0410, 0x042F, 32, false},    {0x0460, 0x0480, 1, true},
    {0x048A, 0x04BE, 1, true},       {0x04C0, 0x04C0, 15, false},    {0x04C1, 0x04CD, 1, true},
    {0x04D0, 0x052E, 1, true},       {0x0531, 0x0556, 48, false},    {0x10A0, 0x10C5, 7264, false},
    {0x10C7, 0x10C7, 7264, false},   {0x10CD, 0x10CD, 7264, false},  {0x1E00, 0x1E94, 1, true},
    {0x1E9E, 0x1E9E, -7615, false},  {0x1EA0, 0x1EFE, 1, true},      {0x1F08, 0x1F0F, -8, false},
    {0x1F18, 0x1F1D, -8, false},     {0x1F28, 0x1F2F, -8, false},    {0x1F38, 0x1F3F, -8, false},
    {0x1F48, 0x1F4D, -8, false},     {0x1F59, 0x1F5F, -8, true},     {0x1F68, 0x1F6F, -8, false},
    {0x2126, 0x2126, -7517, false},  {0x212A, 0x212A, -8383, false}, {0x212B, 0x212B, -8262, false},
    {0x2132, 0x2132, 28, false},     {0x2160, 0x216F, 16, false},    {0x2183, 0x2183, 1, false},
    {0x24B6, 0x24CF, 26, false},     {0x2C00, 0x2C2F, 48, false},    {0x2C60, 0x2C60, 1, false},
    {0x2C62, 0x2C62, -10743, false}, {0x2C63, 0x2C63, -3814, false}, {0x2C64, 0x2C64, -10727, false},
    {0x2C67, 0x2C6B, 1, true},       {0x2C80, 0x2CE2, 1, true},      {0xA640, 0xA66C, 1, true},
    {0xA680, 0xA69A, 1, true},       {0xA722, 0xA72E, 1, true},      {0xA732, 0xA76E, 1, true},
    {0xA779, 0xA77B, 1, true},       {0xA77E, 0xA786, 1, true},      {0xA78B, 0xA78B, 1, false},
    {0xFF21, 0xFF3A, 32, false},
};

}  // namespace

char16_t SimpleLowercase(char16_t unit) {
  if (unit < 0x80) return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
  size_t low = 0, high = sizeof kRanges / sizeof kRanges[0];
  while (low < high) {
    size_t mid = (low + high) / 2;
    const CaseRange& range = kRanges[mid];
    if (unit < range.first) {
      high = mid;
    } else if (unit > range.last) {
      low = mid + 1;
    } else {
      if (range.alternate && ((unit - range.first) & 1) != 0) return unit;
      return static_cast<char16_t>(unit + range.delta);
    }
  }
  return unit;
}

int CompareIgnoringCase(const char16_t* left, const char16_t* right) {
  for (size_t i = 0;; ++i) {
    int a = SimpleLowercase(left[i]);
    int b = SimpleLowercase(right[i]);
    if (a != b || a == 0) return a - b;
  }
}

bool EqualIgnoringCase(const char16_t* left, size_t leftLength, const char16_t* right, size_t rightLength) {
  if (leftLength != rightLength) return false;
  for (size_t i = 0; i < leftLength; ++i) {
    if (SimpleLowercase(left[i]) != SimpleLowercase(right[i])) return false;
  }
  return true;
}

}  // namespace hcy
