// The machine check-ui makes for itself, as 'halcyra setup' makes one: the monitor library
// found beside halcyra, "Halcyra Monitor" with one port per check job, and InstallDir naming
// a folder where the program under check is zolMonitorUI.exe. On Linux that is a temporary
// machine root; on Windows the spooler host's folder and its private registry (a temporary
// host folder check-ui made, see temporary_host.h).
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#if !defined(_WIN32)
#include "cli/account_access.h"
#endif

namespace hcy::cli {

inline constexpr WCHAR kCheckTestPrinter[] = HCY_TEXT("check-ui test");
inline constexpr WCHAR kCheckCancelPrinter[] = HCY_TEXT("check-ui cancel");
inline constexpr WCHAR kCheckTestPort[] = HCY_TEXT("HALCYRA1:");
inline constexpr WCHAR kCheckCancelPort[] = HCY_TEXT("HALCYRA2:");

class CheckMachine {
 public:
  // Linux: makes a temporary machine root and switches the process to it; `program` is
  // linked, so it runs from where it lies (beside its own libraries and files). With
  // `shared`, every account may read the root (another account's jobs run in it).
  // Windows: sets the monitor up in the running process's spooler host; InstallDir names
  // `program`'s own folder when its name is zolMonitorUI.exe, else a folder of the host
  // holding a copy of it under that name. CommandError when any of it fails.
  CheckMachine(const std::string& program, bool shared);
  // Linux: removes the temporary root. (The temporary host folder on Windows is removed by
  // the process that made it.)
  ~CheckMachine();
  CheckMachine(const CheckMachine&) = delete;
  CheckMachine& operator=(const CheckMachine&) = delete;

#if !defined(_WIN32)
  // CommandError naming the first folder of the root that `account` cannot enter.
  void RequireReachableBy(const Account& account) const;
#endif
  // Adds the two printers, one on each port; needs the running spooler.
  void AddPrinters();
  // The Windows path of the file the monitor must start: zolMonitorUI.exe in InstallDir.
  const hcy::WideString& expectedProgram() const { return expectedProgram_; }

 private:
  std::string root_;
  hcy::WideString expectedProgram_;
};

}  // namespace hcy::cli
