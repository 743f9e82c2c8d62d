// Code-page conversion, locale comparison and wide-string helpers. This platform's ANSI code page is UTF-8.
#pragma once

#include "win_types.h"

extern "C" {

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x1u
#define MB_ERR_INVALID_CHARS 0x8u
#define WC_NO_BEST_FIT_CHARS 0x400u
#define WC_ERR_INVALID_CHARS 0x80u

UINT WINAPI GetACP(void);
// Sizes in characters/bytes; -1 as source length means "terminated, terminator included".
// Output size 0 asks for the needed size. Too small: 0 with ERROR_INSUFFICIENT_BUFFER.
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textBytes,
                               LPWSTR out, int outChars);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int textChars,
                               LPSTR out, int outBytes, LPCSTR defaultChar, LPBOOL usedDefault);

typedef DWORD LCID;
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_INVARIANT 0x007Fu
#define NORM_IGNORECASE 0x00000001u
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// CSTR_LESS_THAN / CSTR_EQUAL / CSTR_GREATER_THAN, or 0 with the last error set.
int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR left, int leftChars, LPCWSTR right,
                          int rightChars);

// ---- Wide strings ----------------------------------------------------------------------
int WINAPI lstrlenW(LPCWSTR text);
// Case-insensitive comparison of two wide strings: negative, 0 or positive.
int WINAPI lstrcmpiW(LPCWSTR left, LPCWSTR right);
int WINAPI lstrcmpW(LPCWSTR left, LPCWSTR right);
int _wcsicmp(const WCHAR* left, const WCHAR* right);

}  // extern "C"
