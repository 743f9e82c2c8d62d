// Where the UI program keeps its files and how long it waits for the monitor.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

// The product data folder: `given` (the monitor's argument) without one trailing
// backslash, or, when it is empty, the machine's common application-data folder followed
// by "\Corvantis\Halcyra", as the monitor forms it. Empty when neither is available.
WideText ResolveDataFolder(const WideText& given);

// Registry key of the product's settings under HKEY_LOCAL_MACHINE.
constexpr WCHAR kProductKey[] = HCY_TEXT("SOFTWARE\\Corvantis\\Halcyra");
// REG_DWORD under kProductKey: seconds the program waits for the monitor to open its pipe.
constexpr WCHAR kConnectTimeoutValue[] = HCY_TEXT("UIConnectTimeout");
constexpr DWORD kDefaultConnectTimeoutSeconds = 600;

// The connect time-out in milliseconds: kConnectTimeoutValue when it is a REG_DWORD above
// 0, else kDefaultConnectTimeoutSeconds.
DWORD ConnectTimeoutMs();

}  // namespace hcy::ui
