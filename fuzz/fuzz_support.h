// Shared pieces of the fuzz targets: a machine root of the process's own, buffers with
// guard bytes around them, wide text from fuzz data, and the check that stops a run.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace hcy::fuzz {

// Stops the run with a report when `condition` is false; libFuzzer keeps the input.
#define FUZZ_CHECK(condition, ...)                                                        \
  do {                                                                                     \
    if (!(condition)) ::hcy::fuzz::CheckFailed(__FILE__, __LINE__, #condition, __VA_ARGS__); \
  } while (0)

[[noreturn]] void CheckFailed(const char* file, int line, const char* condition, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// A fresh machine root in a temporary folder (under $TMPDIR, else /tmp), made the process's
// root on the first call and removed when the process exits normally. Aborts when it
// cannot be made. Returns its host path.
const std::string& FuzzMachineRoot();

// Writes `bytes` to the host file `path` through a temporary file renamed over it, so the
// file is always whole and is a new file (another inode) each time. Mode 0644, owned by
// this process's account. Aborts on failure.
void ReplaceHostFile(const std::string& path, const void* bytes, size_t size);

// `size` bytes for a call under test, with guard bytes of a known pattern on both sides and
// the allocation ending right after the back guard, so the sanitizer sees anything further.
// The usable bytes start `misalignment` bytes after a 16-byte boundary.
class GuardedBuffer {
 public:
  GuardedBuffer(size_t size, BYTE fill, size_t misalignment = 0);
  BYTE* data() { return storage_.data() + start_; }
  const BYTE* data() const { return storage_.data() + start_; }
  size_t size() const { return size_; }
  // FALSE when a byte of either guard changed.
  bool GuardsIntact() const;

 private:
  static constexpr size_t kGuardBytes = 64;
  static constexpr BYTE kGuardPattern = 0xA5;
  std::vector<BYTE> storage_;
  size_t start_;
  size_t size_;
};

// Up to `maxUnits` UTF-16 code units (two bytes each, little-endian) from the front of the
// data; a zero unit ends the text early and is consumed.
std::u16string ConsumeWideText(FuzzedDataProvider& data, size_t maxUnits);

// Up to `maxBytes` bytes from the front of the data; a zero byte ends the text early and
// is consumed.
std::string ConsumeNarrowText(FuzzedDataProvider& data, size_t maxBytes);

// The text as printable ASCII with \uXXXX for everything else, for reports.
std::string Printable(std::u16string_view text);

}  // namespace hcy::fuzz
