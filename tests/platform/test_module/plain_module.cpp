// A library without the entry glue: no DllMain, no string table.
#include "platform/platform.h"

#if defined(_WIN32)
#define TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TEST_EXPORT int HcyPlainModuleValue(void) { return 7; }
// Uses the layer, so the library depends on it as every module here does.
TEST_EXPORT DWORD HcyPlainModuleLastError(void) { return GetLastError(); }
