#include "cli/error_text.h"

namespace hcy::cli {
namespace {

// Codes the spooler reports that the platform headers do not name.
constexpr DWORD kErrorServiceNotActive = 1062;
constexpr DWORD kErrorPrinterAlreadyExists = 1802;

struct Meaning {
  DWORD code;
  const char* name;
  const char* text;
};

#define HCY_CODE(code, text) {static_cast<DWORD>(code), #code, text}

// The codes the spooler, the monitor, the registry, the files and the module loader report.
constexpr Meaning kMeanings[] = {
    HCY_CODE(ERROR_SUCCESS, "the operation completed successfully"),
    HCY_CODE(ERROR_INVALID_FUNCTION, "incorrect function"),
    HCY_CODE(ERROR_FILE_NOT_FOUND, "the system cannot find the file specified"),
    HCY_CODE(ERROR_PATH_NOT_FOUND, "the system cannot find the path specified"),
    HCY_CODE(ERROR_TOO_MANY_OPEN_FILES, "the system cannot open the file"),
    HCY_CODE(ERROR_ACCESS_DENIED, "access is denied"),
    HCY_CODE(ERROR_INVALID_HANDLE, "the handle is invalid"),
    HCY_CODE(ERROR_NOT_ENOUGH_MEMORY, "not enough memory"),
    HCY_CODE(ERROR_INVALID_DATA, "the data is invalid"),
    HCY_CODE(ERROR_OUTOFMEMORY, "not enough memory"),
    HCY_CODE(ERROR_NO_MORE_FILES, "there are no more files"),
    HCY_CODE(ERROR_WRITE_FAULT, "the system cannot write to the device"),
    HCY_CODE(ERROR_READ_FAULT, "the system cannot read from the device"),
    HCY_CODE(ERROR_GEN_FAILURE, "a device attached to the system is not functioning"),
    HCY_CODE(ERROR_SHARING_VIOLATION, "the file is being used by another process"),
    HCY_CODE(ERROR_LOCK_VIOLATION, "another process has locked a portion of the file"),
    HCY_CODE(ERROR_HANDLE_EOF, "reached the end of the file"),
    HCY_CODE(ERROR_NOT_SUPPORTED, "the request is not supported"),
    HCY_CODE(ERROR_PRINT_CANCELLED, "the print job was deleted"),
    HCY_CODE(ERROR_FILE_EXISTS, "the file exists"),
    HCY_CODE(ERROR_INVALID_PARAMETER, "the parameter is incorrect"),
    HCY_CODE(ERROR_BROKEN_PIPE, "the pipe has been ended"),
    HCY_CODE(ERROR_OPEN_FAILED, "the system cannot open the device or file specified"),
    HCY_CODE(ERROR_BUFFER_OVERFLOW, "the file name is too long"),
    HCY_CODE(ERROR_DISK_FULL, "there is not enough space on the disk"),
    HCY_CODE(ERROR_CALL_NOT_IMPLEMENTED, "this function is not supported on this system"),
    HCY_CODE(ERROR_INSUFFICIENT_BUFFER, "the data area passed to a system call is too small"),
    HCY_CODE(ERROR_INVALID_NAME, "the file name, directory name, or volume label syntax is incorrect"),
    HCY_CODE(ERROR_INVALID_LEVEL, "the system call level is not correct"),
    HCY_CODE(ERROR_MOD_NOT_FOUND, "the specified module could not be found"),
    HCY_CODE(ERROR_PROC_NOT_FOUND, "the specified procedure could not be found"),
    HCY_CODE(ERROR_NEGATIVE_SEEK, "an attempt was made to move the file pointer before the beginning of the file"),
    HCY_CODE(ERROR_DIR_NOT_EMPTY, "the directory is not empty"),
    HCY_CODE(ERROR_BAD_PATHNAME, "the specified path is invalid"),
    HCY_CODE(ERROR_BUSY, "the requested resource is in use"),
    HCY_CODE(ERROR_ALREADY_EXISTS, "cannot create a file when that file already exists"),
    HCY_CODE(ERROR_BAD_EXE_FORMAT, "the file is not a valid library for this system"),
    HCY_CODE(ERROR_FILENAME_EXCED_RANGE, "the file name or extension is too long"),
    HCY_CODE(ERROR_BAD_PIPE, "the pipe state is invalid"),
    HCY_CODE(ERROR_PIPE_BUSY, "all pipe instances are busy"),
    HCY_CODE(ERROR_NO_DATA, "the pipe is being closed"),
    HCY_CODE(ERROR_PIPE_NOT_CONNECTED, "no process is on the other end of the pipe"),
    HCY_CODE(ERROR_MORE_DATA, "more data is available"),
    HCY_CODE(ERROR_NO_MORE_ITEMS, "no more data is available"),
    HCY_CODE(ERROR_DIRECTORY, "the directory name is invalid"),
    HCY_CODE(ERROR_NOT_OWNER, "attempt to release a mutex not owned by the caller"),
    HCY_CODE(ERROR_PARTIAL_COPY, "only part of a request was completed"),
    HCY_CODE(ERROR_PIPE_CONNECTED, "there is a process on the other end of the pipe"),
    HCY_CODE(ERROR_PIPE_LISTENING, "waiting for a process to open the other end of the pipe"),
    HCY_CODE(ERROR_IO_PENDING, "overlapped I/O operation is in progress"),
    HCY_CODE(ERROR_NOACCESS, "invalid access to memory location"),
    HCY_CODE(ERROR_INVALID_FLAGS, "invalid flags"),
    HCY_CODE(ERROR_NO_TOKEN, "an attempt was made to reference a token that does not exist"),
    HCY_CODE(ERROR_BADDB, "the configuration registry database is corrupt"),
    HCY_CODE(ERROR_BADKEY, "the configuration registry key is invalid"),
    HCY_CODE(ERROR_CANTOPEN, "the configuration registry key could not be opened"),
    HCY_CODE(ERROR_CANTREAD, "the configuration registry key could not be read"),
    HCY_CODE(ERROR_CANTWRITE, "the configuration registry key could not be written"),
    HCY_CODE(ERROR_KEY_DELETED, "the registry key has been marked for deletion"),
    {kErrorServiceNotActive, "ERROR_SERVICE_NOT_ACTIVE", "the service has not been started"},
    HCY_CODE(ERROR_NO_UNICODE_TRANSLATION, "no mapping for the Unicode character exists in the target code page"),
    HCY_CODE(ERROR_DLL_INIT_FAILED, "a library initialization routine failed"),
    HCY_CODE(ERROR_NOT_FOUND, "element not found"),
    HCY_CODE(ERROR_CANCELLED, "the operation was cancelled"),
    HCY_CODE(ERROR_PRIVILEGE_NOT_HELD, "a required privilege is not held by the client"),
    HCY_CODE(ERROR_NONE_MAPPED, "no such user account"),
    HCY_CODE(ERROR_INVALID_SID, "the security ID structure is invalid"),
    HCY_CODE(ERROR_BAD_IMPERSONATION_LEVEL, "a required impersonation level was not provided"),
    HCY_CODE(ERROR_BAD_TOKEN_TYPE, "an attempt was made to operate on an impersonation token by a process that is not a server"),
    HCY_CODE(ERROR_TIMEOUT, "this operation returned because the timeout period expired"),
    HCY_CODE(ERROR_UNKNOWN_PORT, "the specified port is unknown"),
    HCY_CODE(ERROR_UNKNOWN_PRINTER_DRIVER, "the printer driver is unknown"),
    HCY_CODE(ERROR_INVALID_PRINTER_NAME, "the printer name is invalid"),
    {kErrorPrinterAlreadyExists, "ERROR_PRINTER_ALREADY_EXISTS", "the printer already exists"},
    HCY_CODE(ERROR_INVALID_PRINTER_COMMAND, "the printer command is invalid"),
    HCY_CODE(ERROR_INVALID_DATATYPE, "the specified datatype is invalid"),
    HCY_CODE(ERROR_RESOURCE_DATA_NOT_FOUND, "the specified image file did not contain a resource section"),
    HCY_CODE(ERROR_RESOURCE_TYPE_NOT_FOUND, "the specified resource type cannot be found in the image file"),
    HCY_CODE(ERROR_RESOURCE_NAME_NOT_FOUND, "the specified resource name cannot be found in the image file"),
};

#undef HCY_CODE

const Meaning* Find(DWORD code) {
  for (const auto& meaning : kMeanings) {
    if (meaning.code == code) return &meaning;
  }
  return nullptr;
}

}  // namespace

std::string Win32ErrorText(DWORD code) {
  const Meaning* meaning = Find(code);
  return meaning ? Win32ErrorText(code, meaning->text) : "error " + std::to_string(code);
}

std::string Win32ErrorText(DWORD code, const std::string& meaning) {
  return "error " + std::to_string(code) + " (" + meaning + ")";
}

std::string Win32ErrorName(DWORD code) {
  const Meaning* meaning = Find(code);
  return meaning ? meaning->name : "unknown error";
}

}  // namespace hcy::cli
