// The machine root check-ui makes for itself, as 'halcyra setup' makes one: the monitor
// library found beside halcyra, "Halcyra Monitor" with one port per check job, and
// InstallDir naming a folder where the program under check is zolMonitorUI.exe.
#pragma once

#include <string>

#include "cli/account_access.h"
#include "platform/platform.h"

namespace hcy::cli {

inline constexpr char16_t kCheckTestPrinter[] = u"check-ui test";
inline constexpr char16_t kCheckCancelPrinter[] = u"check-ui cancel";

class CheckMachine {
 public:
  // Makes a temporary machine root and switches the process to it. `program` is linked, so
  // it runs from where it lies (beside its own libraries and files). With `shared`, every
  // account may read the root (another account's jobs run in it). CommandError when any
  // of it fails.
  CheckMachine(const std::string& program, bool shared);
  // Removes the temporary root.
  ~CheckMachine();
  CheckMachine(const CheckMachine&) = delete;
  CheckMachine& operator=(const CheckMachine&) = delete;

  // CommandError naming the first folder of the root that `account` cannot enter.
  void RequireReachableBy(const Account& account) const;
  // Adds the two printers, one on each port; needs the running spooler.
  void AddPrinters();
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

}  // namespace hcy::cli
