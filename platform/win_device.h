// DOS device names and serial (comm) devices.
//
// A DOS device name (COM1, LPT1, NONSPOOLED_COM1, C:) stands for a stack of targets, the
// most recent first. A target is an NT path ("\Device\NamedPipe\Spooler\COM1",
// "\??\C:\out.prn", "\??\COM2") or, on Linux, a host device path ("/dev/ttyUSB0").
// CreateFileW of "\\.\NAME" opens what the name's first target leads to.
#pragma once

#include "win_types.h"

extern "C" {

// ---- DOS devices ----------------------------------------------------------------------
#define DDD_RAW_TARGET_PATH 0x00000001u
#define DDD_REMOVE_DEFINITION 0x00000002u
#define DDD_EXACT_MATCH_ON_REMOVE 0x00000004u
#define DDD_NO_BROADCAST_SYSTEM 0x00000008u

// The targets of `deviceName` as a list of terminated strings closed by an empty one;
// returns the characters stored, both final terminators included. A null name lists every
// defined name the same way. Unknown name: 0 with ERROR_FILE_NOT_FOUND; a list longer than
// `maxChars`: 0 with ERROR_INSUFFICIENT_BUFFER and nothing written. A drive letter ("C:")
// answers "\Device\HarddiskVolumeN" with N = 1 for C:, 2 for D: and so on ("\Device\FloppyN"
// for A: and B:).
DWORD WINAPI QueryDosDeviceW(LPCWSTR deviceName, LPWSTR targetPath, DWORD maxChars);

// Without DDD_REMOVE_DEFINITION: puts `targetPath` on top of the name's stack, as given with
// DDD_RAW_TARGET_PATH, else as the Windows path "\??\" + targetPath. With it: removes the
// most recent definition (null target), or the most recent one that the target matches
// (the whole target with DDD_EXACT_MATCH_ON_REMOVE, else its beginning; both without
// regard to case, and without DDD_RAW_TARGET_PATH against "\??\" + targetPath); the last
// definition removed removes the name. Nothing to remove: ERROR_FILE_NOT_FOUND. Names
// compare without regard to case and keep the case of their first definition.
BOOL WINAPI DefineDosDeviceW(DWORD flags, LPCWSTR deviceName, LPCWSTR targetPath);

// ---- Comm devices ----------------------------------------------------------------------
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4

#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define DTR_CONTROL_DISABLE 0x00u
#define DTR_CONTROL_ENABLE 0x01u
#define DTR_CONTROL_HANDSHAKE 0x02u

#define RTS_CONTROL_DISABLE 0x00u
#define RTS_CONTROL_ENABLE 0x01u
#define RTS_CONTROL_HANDSHAKE 0x02u
#define RTS_CONTROL_TOGGLE 0x03u

#define CBR_110 110u
#define CBR_300 300u
#define CBR_600 600u
#define CBR_1200 1200u
#define CBR_2400 2400u
#define CBR_4800 4800u
#define CBR_9600 9600u
#define CBR_14400 14400u
#define CBR_19200 19200u
#define CBR_38400 38400u
#define CBR_57600 57600u
#define CBR_115200 115200u

#define MAXDWORD 0xFFFFFFFFu

// The control settings of a serial device (28 bytes).
typedef struct _DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
} DCB, *LPDCB;

// Time-outs of ReadFile and WriteFile on a comm device, in milliseconds.
typedef struct _COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

#define PST_RS232 0x00000001u

// A device's serial configuration: 52 bytes, of which the provider data takes the last
// four (one character and the record's padding) when the provider has none.
typedef struct _COMMCONFIG {
  DWORD dwSize;
  WORD wVersion;
  WORD wReserved;
  DCB dcb;
  DWORD dwProviderSubType;
  DWORD dwProviderOffset;
  DWORD dwProviderSize;
  WCHAR wcProviderData[1];
} COMMCONFIG, *LPCOMMCONFIG;

// The device's state: on a terminal device its termios settings (baud rate, byte size,
// parity, stop bits, RTS/CTS and XON/XOFF flow control and their characters), the rest as
// last set through this handle. Any other handle: ERROR_INVALID_FUNCTION.
BOOL WINAPI GetCommState(HANDLE file, LPDCB dcb);
// Puts the terminal in raw mode with the given settings. A baud rate the host does not
// offer, a byte size outside 5..8, an unknown parity or stop-bit value, 1.5 stop bits with
// more than 5 data bits, 2 with 5 data bits, or equal XON and XOFF characters with XON/XOFF
// flow control: ERROR_INVALID_PARAMETER.
BOOL WINAPI SetCommState(HANDLE file, LPDCB dcb);
// Applies a device-control string to `dcb`: "baud=9600 parity=N data=8 stop=1" (also to=,
// xon=, odsr=, octs=, dtr=, rts=, idsr=) or "9600,n,8,1" (with an optional fifth field, x
// for XON/XOFF or p for hardware flow control; without it flow control is off), either of
// them optionally after "COMn:". Fields not mentioned keep their values. An invalid string:
// ERROR_INVALID_PARAMETER with `dcb` unchanged.
BOOL WINAPI BuildCommDCBW(LPCWSTR definition, LPDCB dcb);
// Time-outs are kept with the handle of any character device; ReadFile honours them once
// they have been set. A handle of anything else: ERROR_INVALID_FUNCTION.
BOOL WINAPI GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL WINAPI SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);

// The default configuration of device `name` ("COM1"). A name that is neither a COM port
// name (COM1 to COM256) nor a DOS device: ERROR_FILE_NOT_FOUND. *size below 52:
// ERROR_INSUFFICIENT_BUFFER with *size set to 52. Without stored defaults: 9600 baud, 8
// data bits, no parity, one stop bit.
BOOL WINAPI GetDefaultCommConfigW(LPCWSTR name, LPCOMMCONFIG config, LPDWORD size);
// Stores the first 52 bytes of `config` (with dwSize 52) as the device's defaults. `size`
// below config->dwSize, or dwSize below 52: ERROR_INVALID_PARAMETER; an unknown device as
// for GetDefaultCommConfigW.
BOOL WINAPI SetDefaultCommConfigW(LPCWSTR name, LPCOMMCONFIG config, DWORD size);

}  // extern "C"
