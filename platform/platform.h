// The one header the monitor, the UI program and the spooler include for platform services.
//
// On Windows it brings in the system's own headers, so the same sources call the real
// Win32, spooler and shell functions. On Linux it declares this project's implementation of
// those calls (platform/posix/), with the same names, argument lists, result conventions and
// error codes. Each group of calls lives in a header of its own below.
#pragma once

#if defined(_WIN32)
// winsock2.h comes first: windows.h would otherwise bring in the old winsock.h.
#include <winsock2.h>
#include <windows.h>
#include <winspool.h>
#include <winsplp.h>
#include <shlobj.h>
#include <aclapi.h>
#define HCY_TEXT(s) L##s
#define MONITOR_EXPORT extern "C" __declspec(dllexport)
#else
#include "win_types.h"
#include "win_base.h"
#include "win_heap.h"
#include "win_memory.h"
#include "win_registry.h"
#include "win_sockets.h"
#include "win_spooler.h"
#include "win_file.h"
#include "win_text.h"
#include "win_shell.h"
#include "win_security.h"
#include "win_sync.h"
#include "win_pipe.h"
#include "win_process.h"
#include "win_print.h"
#include "win_device.h"
#endif
// The encoding rules of UTF-8 and UTF-16, the same on both platforms.
#include "unicode.h"
