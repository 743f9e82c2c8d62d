#include "platform/posix/devices/comm_device.h"

#include <unistd.h>

namespace hcy {

std::shared_ptr<FileObject> CharacterDeviceFromHandle(HANDLE file, DWORD* error) {
  auto object = FileObjectFromHandle(file);
  if (!object) {
    *error = HandleGetAny(file) ? static_cast<DWORD>(ERROR_INVALID_FUNCTION) : static_cast<DWORD>(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!object->isCharDevice || object->pathOnly) {
    *error = ERROR_INVALID_FUNCTION;
    return nullptr;
  }
  return object;
}

std::shared_ptr<FileObject> TerminalFromHandle(HANDLE file, DWORD* error) {
  auto object = CharacterDeviceFromHandle(file, error);
  if (object && !isatty(object->fd)) {
    *error = ERROR_INVALID_FUNCTION;
    return nullptr;
  }
  return object;
}

DCB DefaultDcb() {
  DCB dcb = {};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = CBR_9600;
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

}  // namespace hcy
