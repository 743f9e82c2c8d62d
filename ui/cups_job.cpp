#include "ui/cups_job.h"

#include "platform/platform.h"

namespace hcy::ui {
namespace {

// The variable's value; none when it is not set.
std::optional<WideText> Variable(const WCHAR* name) {
  DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_SUCCESS) return WideText();
    return std::nullopt;
  }
  // The value may change between the calls: ask again while it grows.
  for (int attempt = 0; attempt < 4; ++attempt) {
    WideText value(needed, HCY_TEXT('\0'));
    DWORD got = GetEnvironmentVariableW(name, value.data(), needed);
    if (got == 0) return GetLastError() == ERROR_SUCCESS ? std::optional<WideText>(WideText()) : std::nullopt;
    if (got < needed) {
      value.resize(got);
      return value;
    }
    needed = got;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> ParseCupsJobId(const WideText& text) {
  if (text.empty() || text.size() > 10 || text[0] == HCY_TEXT('0')) return std::nullopt;
  uint64_t value = 0;
  for (WCHAR c : text) {
    if (c < HCY_TEXT('0') || c > HCY_TEXT('9')) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - HCY_TEXT('0'));
  }
  if (value > 2147483647u) return std::nullopt;
  return static_cast<uint32_t>(value);
}

CupsJob CupsJobFromEnvironment() {
  CupsJob job;
  std::optional<WideText> id = Variable(kCupsJobVariable);
  if (id) job.id = ParseCupsJobId(*id);
  if (!job.id) return job;
  std::optional<WideText> queue = Variable(kCupsQueueVariable);
  if (queue) job.queue = hcy::Narrow(*queue);
  return job;
}

}  // namespace hcy::ui
