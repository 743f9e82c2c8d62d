#include "cli/error_text.h"

namespace halcyra {
namespace {

struct Meaning {
  DWORD code;
  const char* text;
};

// The codes the spooler, the registry and the module loader report.
constexpr Meaning kMeanings[] = {
    {ERROR_SUCCESS, "the operation completed successfully"},
    {ERROR_INVALID_FUNCTION, "incorrect function"},
    {ERROR_FILE_NOT_FOUND, "the system cannot find the file specified"},
    {ERROR_PATH_NOT_FOUND, "the system cannot find the path specified"},
    {ERROR_ACCESS_DENIED, "access is denied"},
    {ERROR_INVALID_HANDLE, "the handle is invalid"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    {ERROR_INVALID_DATA, "the data is invalid"},
    {ERROR_OUTOFMEMORY, "not enough memory"},
    {ERROR_WRITE_FAULT, "the system cannot write to the device"},
    {ERROR_READ_FAULT, "the system cannot read from the device"},
    {ERROR_NOT_SUPPORTED, "the request is not supported"},
    {ERROR_INVALID_PARAMETER, "the parameter is incorrect"},
    {ERROR_DISK_FULL, "there is not enough space on the disk"},
    {ERROR_CALL_NOT_IMPLEMENTED, "this function is not supported on this system"},
    {ERROR_INSUFFICIENT_BUFFER, "the data area passed to a system call is too small"},
    {ERROR_INVALID_NAME, "the file name, directory name, or volume label syntax is incorrect"},
    {ERROR_INVALID_LEVEL, "the system call level is not correct"},
    {ERROR_MOD_NOT_FOUND, "the specified module could not be found"},
    {ERROR_PROC_NOT_FOUND, "the specified procedure could not be found"},
    {ERROR_BUSY, "the requested resource is in use"},
    {ERROR_BAD_EXE_FORMAT, "the file is not a valid library for this system"},
    {ERROR_MORE_DATA, "more data is available"},
    {ERROR_NO_MORE_ITEMS, "no more data is available"},
    {ERROR_BADDB, "the configuration registry database is corrupt"},
    {ERROR_BADKEY, "the configuration registry key is invalid"},
    {ERROR_CANTOPEN, "the configuration registry key could not be opened"},
    {ERROR_CANTREAD, "the configuration registry key could not be read"},
    {ERROR_CANTWRITE, "the configuration registry key could not be written"},
    {ERROR_KEY_DELETED, "the registry key has been marked for deletion"},
    {ERROR_DLL_INIT_FAILED, "a library initialization routine failed"},
    {ERROR_NOT_FOUND, "element not found"},
    {ERROR_UNKNOWN_PORT, "the specified port is unknown"},
};

}  // namespace

std::string Win32ErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  for (const auto& meaning : kMeanings) {
    if (meaning.code == code) return text + " (" + meaning.text + ")";
  }
  return text;
}

}  // namespace halcyra
