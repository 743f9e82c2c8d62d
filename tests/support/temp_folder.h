// A fresh, empty folder for one test, reached by its Windows path through the Win32 calls,
// and removed with everything in it afterwards (also when the test fails).
//
// In the Linux layer it is C:\ProgramData of a machine root of the test's own (so the
// registry and every named object are fresh too); on Windows it is a new folder in the
// user's temporary folder.
#pragma once

#include <memory>

#include "tests/support/wide_text.h"

namespace hcy::test {

class TempMachineRoot;

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's Windows path, without a trailing backslash.
  const WideString& path() const { return path_; }
  // path() + "\" + name.
  WideString At(WideView name) const;
  // False when the folder could not be made; every test using it should then fail.
  bool ok() const { return ok_; }
#if !defined(_WIN32)
  // The machine root whose C:\ProgramData this folder is.
  const TempMachineRoot& machineRoot() const { return *root_; }
#endif

 private:
  WideString path_;
  bool ok_ = false;
#if !defined(_WIN32)
  std::unique_ptr<TempMachineRoot> root_;
#endif
};

}  // namespace hcy::test
