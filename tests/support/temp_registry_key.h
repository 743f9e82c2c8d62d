// A fresh, empty registry key for one test under HKEY_LOCAL_MACHINE, opened with
// KEY_ALL_ACCESS, and removed with all its subkeys afterwards (also when the test fails).
//
// In the Linux layer it lives in a machine root of the test's own; on Windows it is a new
// key below HKLM\SOFTWARE\HalcyraTest, whose full path relative to HKLM is path().
#pragma once

#include <memory>

#include "tests/support/wide_text.h"

namespace hcy::test {

class TempMachineRoot;

class TempRegistryKey {
 public:
  TempRegistryKey();
  ~TempRegistryKey();
  TempRegistryKey(const TempRegistryKey&) = delete;
  TempRegistryKey& operator=(const TempRegistryKey&) = delete;

  // The open key, or null when it could not be created.
  HKEY key() const { return key_; }
  // Its path relative to HKEY_LOCAL_MACHINE.
  const WideString& path() const { return path_; }
  // path() + "\" + relative: for calls that take a path from HKEY_LOCAL_MACHINE.
  WideString At(WideView relative) const;

 private:
  HKEY key_ = nullptr;
  WideString path_;
#if !defined(_WIN32)
  std::unique_ptr<TempMachineRoot> root_;
#endif
};

}  // namespace hcy::test
