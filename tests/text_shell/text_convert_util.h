// Conversions into roomy buffers whose unused tails are checked to stay untouched.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/wide_text.h"

namespace hcy::test {

inline WideString ToWide(UINT codePage, const std::string& bytes, int length, DWORD flags = 0) {
  WCHAR out[64];
  for (WCHAR& unit : out) unit = HCY_TEXT('#');
  int written = MultiByteToWideChar(codePage, flags, bytes.c_str(), length, out, 60);
  EXPECT_GT(written, 0) << "error " << GetLastError();
  for (int i = written > 0 ? written : 0; i < 64; ++i) EXPECT_EQ(out[i], HCY_TEXT('#'));
  return WideString(out, written > 0 ? size_t(written) : 0);
}

inline std::string ToBytes(UINT codePage, const WideString& text, int length, LPCSTR defaultChar = nullptr,
                           LPBOOL usedDefault = nullptr, DWORD flags = 0) {
  char out[64];
  for (char& byte : out) byte = '#';
  int written = WideCharToMultiByte(codePage, flags, text.c_str(), length, out, 60, defaultChar, usedDefault);
  EXPECT_GT(written, 0) << "error " << GetLastError();
  for (int i = written > 0 ? written : 0; i < 64; ++i) EXPECT_EQ(out[i], '#');
  return std::string(out, written > 0 ? size_t(written) : 0);
}

}  // namespace hcy::test
