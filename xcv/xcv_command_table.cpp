#include "xcv/xcv_command_table.h"

#include "xcv/xcv_commands.h"

const XcvCommand XcvCommandTable[] = {
    {HCY_TEXT("MonitorUI"), XcvMonitorUI},
    {HCY_TEXT("ConfigureLPTPortCommandOK"), XcvConfigureLPTPortCommandOK},
    {HCY_TEXT("AddPort"), XcvAddPort},
    {HCY_TEXT("DeletePort"), XcvDeletePort},
    {HCY_TEXT("PortExists"), XcvPortExists},
    {HCY_TEXT("PortIsValid"), XcvPortIsValid},
    {HCY_TEXT("GetTransmissionRetryTimeout"), XcvGetTransmissionRetryTimeout},
    {HCY_TEXT("SetDefaultCommConfig"), XcvSetDefaultCommConfig},
    {HCY_TEXT("GetDefaultCommConfig"), XcvGetDefaultCommConfig},
    {nullptr, nullptr},
};

namespace {

BOOL EqualExactly(LPCWSTR left, LPCWSTR right) {
  while (*left != 0 && *left == *right) {
    ++left;
    ++right;
  }
  return *left == *right;
}

}  // namespace

XcvCommandFunction FindXcvCommand(LPCWSTR name) {
  if (name == nullptr) return nullptr;
  for (const XcvCommand* row = XcvCommandTable; row->name != nullptr; ++row) {
    if (EqualExactly(row->name, name)) return row->function;
  }
  return nullptr;
}
