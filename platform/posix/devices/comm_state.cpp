// GetCommState and SetCommState: a DCB over the termios settings of a terminal device.
//
// termios holds the baud rate, byte size, parity (with input checking), stop bits,
// RTS/CTS flow control (CRTSCTS), XON/XOFF flow control (IXON for output, IXOFF for
// input) and the XON/XOFF characters. The other DCB fields are kept with the handle as
// last set; DTR and RTS are raised or dropped on devices that have modem lines.
#include <errno.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "platform/posix/devices/comm_device.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

struct Speed {
  speed_t code;
  DWORD baud;
};

const Speed kSpeeds[] = {
    {B0, 0},           {B50, 50},         {B75, 75},           {B110, 110},         {B134, 134},
    {B150, 150},       {B200, 200},       {B300, 300},         {B600, 600},         {B1200, 1200},
    {B1800, 1800},     {B2400, 2400},     {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},   {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000},
    {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000},
    {B3500000, 3500000}, {B4000000, 4000000},
};

bool SpeedOfBaud(DWORD baud, speed_t* code) {
  for (const Speed& speed : kSpeeds) {
    if (speed.baud == baud) {
      *code = speed.code;
      return true;
    }
  }
  return false;
}

DWORD BaudOfSpeed(speed_t code) {
  for (const Speed& speed : kSpeeds) {
    if (speed.code == code) return speed.baud;
  }
  return 0;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD CheckDcb(const DCB& dcb, speed_t* speed) {
  if (!SpeedOfBaud(dcb.BaudRate, speed) || dcb.BaudRate == 0) return ERROR_INVALID_PARAMETER;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return ERROR_INVALID_PARAMETER;
  if (dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS) return ERROR_INVALID_PARAMETER;
  // 1.5 stop bits exist only for 5-bit bytes, and 2 only for longer ones.
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return ERROR_INVALID_PARAMETER;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return ERROR_INVALID_PARAMETER;
  if ((dcb.fInX || dcb.fOutX) && dcb.XonChar == dcb.XoffChar) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

tcflag_t ByteSizeFlag(BYTE size) {
  switch (size) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

BYTE ByteSizeOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5:
      return 5;
    case CS6:
      return 6;
    case CS7:
      return 7;
    default:
      return 8;
  }
}

tcflag_t ParityFlags(BYTE parity) {
  switch (parity) {
    case ODDPARITY:
      return PARENB | PARODD;
    case EVENPARITY:
      return PARENB;
    case MARKPARITY:
      return PARENB | CMSPAR | PARODD;
    case SPACEPARITY:
      return PARENB | CMSPAR;
    default:
      return 0;
  }
}

BYTE ParityOf(tcflag_t cflag) {
  if (!(cflag & PARENB)) return NOPARITY;
  if (cflag & CMSPAR) return (cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  return (cflag & PARODD) ? ODDPARITY : EVENPARITY;
}

bool WantsRtsCts(const DCB& dcb) { return dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE; }

// Raw mode with the DCB's settings.
void ApplyToTermios(const DCB& dcb, speed_t speed, struct termios* t) {
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                       IXANY | INPCK);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t->c_cflag |= CREAD | CLOCAL | ByteSizeFlag(dcb.ByteSize) | ParityFlags(dcb.Parity);
  if (dcb.StopBits != ONESTOPBIT) t->c_cflag |= CSTOPB;
  if (WantsRtsCts(dcb)) t->c_cflag |= CRTSCTS;
  if (dcb.fParity && dcb.Parity != NOPARITY) t->c_iflag |= INPCK;
  if (dcb.fOutX) t->c_iflag |= IXON;
  if (dcb.fInX) t->c_iflag |= IXOFF;
  t->c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t->c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  t->c_cc[VMIN] = 1;
  t->c_cc[VTIME] = 0;
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
}

// DTR and RTS as the DCB asks; devices without modem lines (pseudo terminals) refuse the
// request, which changes nothing for them.
void ApplyModemLines(int fd, const DCB& dcb) {
  int dtr = TIOCM_DTR;
  ioctl(fd, dcb.fDtrControl == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &dtr);
  if (!WantsRtsCts(dcb)) {
    int rts = TIOCM_RTS;
    ioctl(fd, dcb.fRtsControl == RTS_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &rts);
  }
}

// `known` (what the handle last set, or the defaults) with every field termios holds
// taken from `t` where the two disagree.
DCB DcbFromTermios(const struct termios& t, DCB known) {
  DCB dcb = known;
  dcb.DCBlength = sizeof(DCB);
  dcb.fBinary = 1;
  dcb.BaudRate = BaudOfSpeed(cfgetospeed(&t));
  dcb.ByteSize = ByteSizeOf(t.c_cflag);
  dcb.Parity = ParityOf(t.c_cflag);
  dcb.fParity = (t.c_iflag & INPCK) ? 1 : 0;
  if (!(t.c_cflag & CSTOPB)) {
    dcb.StopBits = ONESTOPBIT;
  } else if (known.StopBits == ONESTOPBIT) {
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  }
  bool rtsCts = (t.c_cflag & CRTSCTS) != 0;
  if (rtsCts != WantsRtsCts(known)) {
    dcb.fOutxCtsFlow = rtsCts ? 1 : 0;
    dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  }
  dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return dcb;
}

}  // namespace
}  // namespace hcy

extern "C" BOOL WINAPI GetCommState(HANDLE file, LPDCB dcb) {
  DWORD error = ERROR_SUCCESS;
  auto device = hcy::TerminalFromHandle(file, &error);
  if (!device) return hcy::Fail(error);
  if (!dcb) return hcy::Fail(ERROR_INVALID_PARAMETER);
  struct termios t;
  if (tcgetattr(device->fd, &t) != 0) return hcy::Fail(ERROR_INVALID_FUNCTION);
  DCB known;
  {
    std::lock_guard<std::mutex> guard(device->comm.lock);
    known = device->comm.dcbSet ? device->comm.dcb : hcy::DefaultDcb();
  }
  *dcb = hcy::DcbFromTermios(t, known);
  return TRUE;
}

extern "C" BOOL WINAPI SetCommState(HANDLE file, LPDCB dcb) {
  DWORD error = ERROR_SUCCESS;
  auto device = hcy::TerminalFromHandle(file, &error);
  if (!device) return hcy::Fail(error);
  if (!dcb) return hcy::Fail(ERROR_INVALID_PARAMETER);
  speed_t speed = B0;
  error = hcy::CheckDcb(*dcb, &speed);
  if (error != ERROR_SUCCESS) return hcy::Fail(error);
  std::lock_guard<std::mutex> guard(device->comm.lock);
  struct termios t;
  if (tcgetattr(device->fd, &t) != 0) return hcy::Fail(ERROR_INVALID_FUNCTION);
  hcy::ApplyToTermios(*dcb, speed, &t);
  if (hcy::RetryInterrupted([&] { return tcsetattr(device->fd, TCSANOW, &t); }) != 0) {
    return hcy::Fail(hcy::Win32ErrorFromErrno(errno, {{EINVAL, ERROR_INVALID_PARAMETER}}, 0));
  }
  hcy::ApplyModemLines(device->fd, *dcb);
  device->comm.dcb = *dcb;
  device->comm.dcbSet = true;
  return TRUE;
}
