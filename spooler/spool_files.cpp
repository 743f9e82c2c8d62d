#include "spooler/spool_files.h"

#include <errno.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace hcy::spooler {
namespace {

constexpr char16_t kSpoolFolder[] = u"C:\\Windows\\System32\\spool\\PRINTERS";
constexpr size_t kCopyChunkBytes = 1 << 16;

// Creates every missing folder of `path`, from the drive down.
DWORD CreateFolders(const std::u16string& path) {
  for (size_t at = path.find(u'\\', 3);; at = path.find(u'\\', at + 1)) {
    std::u16string folder = path.substr(0, at);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
    if (at == std::u16string::npos) return ERROR_SUCCESS;
  }
}

DWORD HostReadError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EISDIR:
      return ERROR_DIRECTORY;
    default:
      return ERROR_READ_FAULT;
  }
}

DWORD WriteAll(HANDLE file, const BYTE* data, size_t size) {
  while (size > 0) {
    DWORD chunk = size > kCopyChunkBytes ? static_cast<DWORD>(kCopyChunkBytes) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return ERROR_SUCCESS;
}

// Copies the host file into `file` in chunks, so that memory stays flat in its size.
DWORD CopyHostFile(const char* hostFile, HANDLE file, ULONGLONG* bytes) {
  FILE* source = fopen(hostFile, "rb");
  if (!source) return HostReadError(errno);
  std::vector<BYTE> chunk(kCopyChunkBytes);
  DWORD result = ERROR_SUCCESS;
  for (;;) {
    size_t got = fread(chunk.data(), 1, chunk.size(), source);
    if (got > 0) {
      result = WriteAll(file, chunk.data(), got);
      if (result != ERROR_SUCCESS) break;
      *bytes += got;
    }
    if (got < chunk.size()) {
      if (ferror(source)) result = HostReadError(errno);
      break;
    }
  }
  fclose(source);
  return result;
}

}  // namespace

std::u16string SpoolFilePath(DWORD jobId) {
  char name[16];
  snprintf(name, sizeof name, "%u.SPL", static_cast<unsigned>(jobId));
  std::u16string path = kSpoolFolder;
  path += u'\\';
  for (const char* c = name; *c; ++c) path += static_cast<char16_t>(*c);
  return path;
}

DWORD WriteSpoolFile(const std::u16string& path, const char* hostFile, const BYTE* data,
                     DWORD dataBytes, ULONGLONG* bytes) {
  *bytes = 0;
  DWORD result = CreateFolders(kSpoolFolder);
  if (result != ERROR_SUCCESS) return result;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  if (hostFile) {
    result = CopyHostFile(hostFile, file, bytes);
  } else {
    result = WriteAll(file, data, dataBytes);
    if (result == ERROR_SUCCESS) *bytes = dataBytes;
  }
  if (!CloseHandle(file) && result == ERROR_SUCCESS) result = GetLastError();
  if (result != ERROR_SUCCESS) {
    DeleteFileW(path.c_str());
    *bytes = 0;
  }
  return result;
}

void RemoveSpoolFile(const std::u16string& path) { DeleteFileW(path.c_str()); }

}  // namespace hcy::spooler
