#include "tests/support/temp_registry_key.h"

#if !defined(_WIN32)
#include "tests/support/temp_machine_root.h"
#endif

namespace hcy::test {

TempRegistryKey::TempRegistryKey() {
#if defined(_WIN32)
  static unsigned serial = 0;
  path_ = L"SOFTWARE\\HalcyraTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
#else
  root_ = std::make_unique<TempMachineRoot>();
  path_ = HCY_TEXT("SOFTWARE\\HalcyraTest");
#endif
  DWORD disposition = 0;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                      &disposition) != ERROR_SUCCESS)
    key_ = nullptr;
#if defined(_WIN32)
  // A key left by an earlier run that was killed is emptied, so every test starts fresh.
  if (key_ && disposition == REG_OPENED_EXISTING_KEY) RegDeleteTreeW(key_, nullptr);
#endif
}

TempRegistryKey::~TempRegistryKey() {
  if (key_) RegCloseKey(key_);
#if defined(_WIN32)
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
  // The shared parent goes when this was its last test key.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\HalcyraTest");
#endif
  // In the Linux layer the machine root goes, and the key with it.
}

WideString TempRegistryKey::At(WideView relative) const {
  return path_ + HCY_TEXT("\\") + WideString(relative);
}

}  // namespace hcy::test
