// GetCommTimeouts and SetCommTimeouts: kept with the handle of any character device and
// honoured by ReadFile (comm_read.cpp). Write time-outs are kept and reported; writes to
// a device are not cut short by them.
#include "platform/posix/devices/comm_device.h"

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" BOOL WINAPI GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  DWORD error = ERROR_SUCCESS;
  auto device = hcy::CharacterDeviceFromHandle(file, &error);
  if (!device) return Fail(error);
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(device->comm.lock);
  *timeouts = device->comm.timeouts;
  return TRUE;
}

// Refuses ReadIntervalTimeout, ReadTotalTimeoutMultiplier and ReadTotalTimeoutConstant
// all MAXDWORD, as the serial driver does.
extern "C" BOOL WINAPI SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  DWORD error = ERROR_SUCCESS;
  auto device = hcy::CharacterDeviceFromHandle(file, &error);
  if (!device) return Fail(error);
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  if (timeouts->ReadIntervalTimeout == MAXDWORD && timeouts->ReadTotalTimeoutMultiplier == MAXDWORD &&
      timeouts->ReadTotalTimeoutConstant == MAXDWORD) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::lock_guard<std::mutex> guard(device->comm.lock);
  device->comm.timeouts = *timeouts;
  device->comm.timeoutsSet = true;
  return TRUE;
}
