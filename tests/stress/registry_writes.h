// The values the registry writer stores, one pair per write number, so that the test can
// tell each acknowledged write and its exact data: a port of the monitor (REG_SZ, empty)
// and a binary value of a few hundred bytes under the stress key.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace hcy::test {

inline constexpr const char16_t* kStressPortsKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Halcyra Monitor\\Ports";
inline constexpr const char16_t* kStressDataKey = u"SOFTWARE\\Corvantis\\StressWrites";

inline std::u16string WriteName(const std::string& prefix, unsigned number) {
  std::string name = prefix + std::to_string(number);
  return std::u16string(name.begin(), name.end());
}

inline std::u16string WritePortName(const std::string& prefix, unsigned number) {
  return WriteName(prefix, number) + u":";
}

inline std::vector<BYTE> WriteData(unsigned number) {
  std::vector<BYTE> data(64 + (number * 53u) % 448u);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(number * 131u + i * 7u);
  return data;
}

}  // namespace hcy::test
