// A module for the loader tests. Its DllMain appends "<reason> <module handle>" to the file
// named by HCY_TEST_MODULE_LOG, and refuses to attach while HCY_TEST_MODULE_FAIL_ATTACH is 1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

#if defined(_WIN32)
#define TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

HMODULE gSelf = nullptr;
BOOL gThreadCallsDisabled = FALSE;

void Record(DWORD reason, HMODULE module) {
  const char* log = getenv("HCY_TEST_MODULE_LOG");
  if (!log) return;
  if (FILE* file = fopen(log, "a")) {
    fprintf(file, "%s %p\n", reason == DLL_PROCESS_ATTACH ? "attach" : "detach", static_cast<void*>(module));
    fclose(file);
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH && reason != DLL_PROCESS_DETACH) return TRUE;
  Record(reason, module);
  if (reason == DLL_PROCESS_ATTACH) {
    gSelf = module;
    gThreadCallsDisabled = DisableThreadLibraryCalls(module);
    const char* fail = getenv("HCY_TEST_MODULE_FAIL_ATTACH");
    if (fail && strcmp(fail, "1") == 0) return FALSE;
  }
  return TRUE;
}

TEST_EXPORT int HcyTestModuleAnswer(void) { return 42; }
TEST_EXPORT HMODULE HcyTestModuleSelf(void) { return gSelf; }
TEST_EXPORT BOOL HcyTestModuleThreadCallsDisabled(void) { return gThreadCallsDisabled; }
