#include "platform/posix/faults/registry_write_faults.h"

#include <mutex>

#include "platform/platform_test.h"

namespace hcy {
namespace {

struct WriteFaults {
  std::mutex lock;
  ULONGLONG countdown = 0;     // writes until the injected failure; 0 = none pending
  bool andEveryLater = false;  // the failure stays once it has struck
  bool failing = false;
  LONG error = ERROR_SUCCESS;
};

WriteFaults& Faults() {
  static WriteFaults* faults = new WriteFaults();
  return *faults;
}

}  // namespace

LONG AdmitRegistryWrite() {
  WriteFaults& faults = Faults();
  std::lock_guard<std::mutex> guard(faults.lock);
  if (faults.countdown > 0 && --faults.countdown == 0) {
    faults.failing = faults.andEveryLater;
    return faults.error;
  }
  return faults.failing ? faults.error : ERROR_SUCCESS;
}

}  // namespace hcy

extern "C" void PlatformTestFailRegistryWrites(LONG code, ULONGLONG nth, BOOL andEveryLater) {
  hcy::WriteFaults& faults = hcy::Faults();
  std::lock_guard<std::mutex> guard(faults.lock);
  faults.countdown = nth;
  faults.andEveryLater = nth > 0 && andEveryLater;
  faults.failing = false;
  faults.error = code;
}
