// The comm calls' view of a handle: the file object of a character device.
#pragma once

#include <memory>

#include "platform/posix/files/file_object.h"

namespace hcy {

// The file object behind `file` when it is an open character device, else null with
// *error set: ERROR_INVALID_HANDLE when `file` is no open handle, ERROR_INVALID_FUNCTION
// for an object of another kind (a file, a folder, a pipe, a mutex).
std::shared_ptr<FileObject> CharacterDeviceFromHandle(HANDLE file, DWORD* error);

// The same, further limited to terminal devices (the ones termios configures).
std::shared_ptr<FileObject> TerminalFromHandle(HANDLE file, DWORD* error);

// The settings a serial device starts with: 9600 baud, 8 data bits, no parity, one stop
// bit, DTR and RTS on, no flow control, XON 0x11 and XOFF 0x13.
DCB DefaultDcb();

}  // namespace hcy
