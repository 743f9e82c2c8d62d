#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/platform_test.h"

namespace hcy::fuzz {

void CheckFailed(const char* file, int line, const char* condition, const char* format, ...) {
  fprintf(stderr, "%s:%d: check failed: %s\n  ", file, line, condition);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  abort();
}

namespace {

std::string* gRoot = nullptr;

void RemoveRoot() {
  if (gRoot == nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(*gRoot, ignored);
}

}  // namespace

const std::string& FuzzMachineRoot() {
  if (gRoot != nullptr) return *gRoot;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/halcyra-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("fuzz: cannot create a temporary machine root");
    abort();
  }
  gRoot = new std::string(pattern);
  atexit(RemoveRoot);
  if (!PlatformSetMachineRoot(gRoot->c_str())) {
    fprintf(stderr, "fuzz: cannot use machine root %s\n", gRoot->c_str());
    abort();
  }
  return *gRoot;
}

void ReplaceHostFile(const std::string& path, const void* bytes, size_t size) {
  std::string temporary = path + ".fuzz-XXXXXX";
  int fd = mkstemp(temporary.data());
  FUZZ_CHECK(fd >= 0, "cannot create %s", temporary.c_str());
  FUZZ_CHECK(fchmod(fd, 0644) == 0, "cannot set the mode of %s", temporary.c_str());
  const char* cursor = static_cast<const char*>(bytes);
  size_t left = size;
  while (left > 0) {
    ssize_t wrote = write(fd, cursor, left);
    FUZZ_CHECK(wrote > 0, "cannot write %s", temporary.c_str());
    cursor += wrote;
    left -= static_cast<size_t>(wrote);
  }
  close(fd);
  FUZZ_CHECK(rename(temporary.c_str(), path.c_str()) == 0, "cannot rename %s", temporary.c_str());
}

GuardedBuffer::GuardedBuffer(size_t size, BYTE fill, size_t misalignment)
    : storage_(), start_(0), size_(size) {
  // The front guard is rounded up to a 16-byte boundary before the misalignment is added;
  // vector storage itself is at least that aligned.
  start_ = (kGuardBytes + 15) / 16 * 16 + misalignment % 16;
  storage_.assign(start_ + size + kGuardBytes, kGuardPattern);
  for (size_t i = 0; i < size; ++i) storage_[start_ + i] = fill;
}

bool GuardedBuffer::GuardsIntact() const {
  for (size_t i = 0; i < start_; ++i) {
    if (storage_[i] != kGuardPattern) return false;
  }
  for (size_t i = start_ + size_; i < storage_.size(); ++i) {
    if (storage_[i] != kGuardPattern) return false;
  }
  return true;
}

std::u16string ConsumeWideText(FuzzedDataProvider& data, size_t maxUnits) {
  std::u16string text;
  while (text.size() < maxUnits && data.remaining_bytes() >= 2) {
    std::vector<BYTE> pair = data.ConsumeBytes<BYTE>(2);
    char16_t unit = static_cast<char16_t>(pair[0] | (pair[1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::string ConsumeNarrowText(FuzzedDataProvider& data, size_t maxBytes) {
  std::string text;
  while (text.size() < maxBytes && data.remaining_bytes() >= 1) {
    char byte = static_cast<char>(data.ConsumeBytes<BYTE>(1)[0]);
    if (byte == 0) break;
    text.push_back(byte);
  }
  return text;
}

std::string Printable(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'\\') {
      out.push_back(static_cast<char>(unit));
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out;
}

}  // namespace hcy::fuzz
