// The registry store of the monitor's ports and the system's transmission retry time-out.
//
// Each port is one REG_SZ value, named as the port, of the "Ports" key under the monitor's
// registry root, reached only through the spooler's MONITORREG callbacks. The retry
// time-out is the REG_SZ value "TransmissionRetryTimeout" of HKEY_LOCAL_MACHINE
// "Software\Microsoft\Windows NT\CurrentVersion\Windows", decimal seconds kept as text.
// Writes run as the spooler itself and resume the caller's impersonation before they
// return. No operation keeps state or takes a lock.
#pragma once

#include "platform/platform.h"

// Seconds of the retry time-out when none is stored or it does not read as a number.
#define DEFAULT_RETRY_TIMEOUT_SECONDS 45u

// The text stored for port `portName`, in a new block the caller frees; always terminated,
// even when the stored data is not. FALSE, with nothing handed out, when the key or the
// value cannot be read, the value is no REG_SZ, or memory runs out.
BOOL ReadPortValue(LPCWSTR portName, LPWSTR* text);

// Creates port `portName`'s value with the empty text, replacing any data it had. FALSE
// with the last error: ERROR_INVALID_DATA for a null name, else the registry's error.
BOOL WritePortValue(LPCWSTR portName);

// Deletes port `portName`'s value. Nothing is reported; a null name does nothing.
void DeletePortValue(LPCWSTR portName);

// The retry time-out in seconds: the leading decimal number of the stored text, read as
// "%lu" reads it, or DEFAULT_RETRY_TIMEOUT_SECONDS when the value is missing, no REG_SZ or
// not a number. Reads in the caller's security context.
void ReadRetryTimeout(DWORD* seconds);

// Stores `text` unchanged, without checking that it is a number, as the retry time-out.
// Returns a Win32 code: 0; ERROR_INVALID_PARAMETER for a null text; the last error when
// the thread cannot stop impersonating (the registry is then untouched); or the error of
// the key's open or of the value's write.
DWORD WriteRetryTimeout(LPCWSTR text);
