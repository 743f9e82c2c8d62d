// The spool folder, the records' folder and their files on Windows, under the host folder.
#include <string.h>

#include <string>
#include <vector>

#include "spooler/host_folder.h"
#include "spooler/own_folder.h"
#include "spooler/spool_files.h"
#include "spooler/storage_lock_win.h"

namespace hcy::spooler {
namespace {

constexpr char kSpoolSuffix[] = ".SPL";
constexpr char kRecordSuffix[] = ".SHD";
constexpr DWORD kCopyChunkBytes = 1 << 16;
// Every process of the host shares a file while it holds it, so that the owner can remove
// its own files and readers may read (and, for records, write) while it lives.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The storage lock: a file of the locks' folder whose byte 0 a creator holds shared while it
// creates a file and takes the file's lock, and the sweep holds exclusive. Its name holds a
// character no port lock's name has.
constexpr WCHAR kStorageLockName[] = HCY_TEXT("~Storage");

hcy::WideString WideName(const std::string& ascii) { return hcy::WideString(ascii.begin(), ascii.end()); }

hcy::WideString In(const hcy::WideString& folder, const std::string& name) {
  return folder + WCHAR('\\') + WideName(name);
}

// Makes the storage folder (spool\) and the private folder `leaf` in it.
DWORD PrepareFolder(const WCHAR* leaf, bool own) {
  hcy::WideString storage = SpoolStorageFolder(HCY_TEXT(""));
  storage.pop_back();  // the trailing backslash
  if (!CreateDirectoryW(storage.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
  hcy::WideString folder = SpoolStorageFolder(leaf);
  if (own) return MakeOwnFolder(folder);
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Opens the storage lock and holds byte 0 shared (creators) or exclusive (the sweep).
DWORD TakeStorageLock(bool exclusive, HANDLE* lock) {
  *lock = INVALID_HANDLE_VALUE;
  HANDLE file = INVALID_HANDLE_VALUE;
  if (DWORD error = OpenLockFile(kStorageLockName, &file)) return error;
  if (DWORD error = LockByte(file, 0, exclusive, true)) {
    CloseHandle(file);
    return error;
  }
  *lock = file;
  return ERROR_SUCCESS;
}

// Creates `path` as a new file and takes its liveness lock, under the storage lock.
DWORD CreateLockedFile(const hcy::WideString& path, HANDLE* file) {
  *file = INVALID_HANDLE_VALUE;
  HANDLE storage = INVALID_HANDLE_VALUE;
  if (DWORD error = TakeStorageLock(false, &storage)) return error;
  HANDLE created = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = created == INVALID_HANDLE_VALUE ? GetLastError() : LockByte(created, kLivenessByte, true, false);
  if (error != ERROR_SUCCESS && created != INVALID_HANDLE_VALUE) {
    DeleteFileW(path.c_str());
    CloseHandle(created);
  } else if (error == ERROR_SUCCESS) {
    *file = created;
  }
  CloseHandle(storage);
  return error;
}

DWORD WriteBytes(HANDLE file, const void* data, size_t size) {
  const BYTE* next = static_cast<const BYTE*>(data);
  while (size > 0) {
    DWORD chunk = size > kCopyChunkBytes ? kCopyChunkBytes : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, next, chunk, &written, nullptr)) return GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    next += written;
    size -= written;
  }
  return ERROR_SUCCESS;
}

DWORD CopyFrom(HANDLE source, HANDLE file, ULONGLONG* bytes) {
  std::vector<BYTE> chunk(kCopyChunkBytes);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, chunk.data(), kCopyChunkBytes, &got, nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return ERROR_SUCCESS;
      return error;
    }
    if (got == 0) return ERROR_SUCCESS;
    if (DWORD error = WriteBytes(file, chunk.data(), got)) return error;
    *bytes += got;
  }
}

bool HasSuffix(const std::string& name, const char* suffix) {
  size_t suffixLength = strlen(suffix);
  return name.size() > suffixLength && name.compare(name.size() - suffixLength, suffixLength, suffix) == 0;
}

// The names in `folder` that end in `suffix` (file names of the storage are ASCII).
std::vector<std::string> ListFolder(const hcy::WideString& folder, const char* suffix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + HCY_TEXT("\\*")).c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name;
    bool ascii = true;
    for (const wchar_t* c = entry.cFileName; *c; ++c) {
      if (*c > 0x7F) ascii = false;
      name += static_cast<char>(*c);
    }
    if (ascii && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && HasSuffix(name, suffix)) {
      names.push_back(name);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// Removes `path` when no process holds its liveness lock: the sweep takes the lock itself
// first, so the file's removal cannot meet an owner that takes it meanwhile.
void RemoveIfStale(const hcy::WideString& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  if (LockByte(file, kLivenessByte, true, false) == ERROR_SUCCESS) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  }
  CloseHandle(file);
}

}  // namespace

hcy::WideString SpoolStorageFolder(const WCHAR* leaf) { return HostFolderPath() + HCY_TEXT("\\spool\\") + leaf; }

DWORD CreateSpoolFile(const hcy::WideString& path, HostFile* file) {
  if (DWORD error = PrepareFolder(HCY_TEXT("PRINTERS"), true)) {
    *file = kNoHostFile;
    return error;
  }
  return CreateLockedFile(path, file);
}

DWORD WriteSpoolFile(const hcy::WideString& path, HostFile source, const BYTE* data, DWORD dataBytes, ULONGLONG* bytes,
                     HostFile* lock) {
  *bytes = 0;
  HANDLE file = kNoHostFile;
  if (DWORD error = CreateSpoolFile(path, &file)) {
    *lock = kNoHostFile;
    return error;
  }
  DWORD error = source != kNoHostFile ? CopyFrom(source, file, bytes) : WriteBytes(file, data, dataBytes);
  if (error != ERROR_SUCCESS) {
    DeleteFileW(path.c_str());
    CloseHandle(file);
    *bytes = 0;
    *lock = kNoHostFile;
    return error;
  }
  if (source == kNoHostFile) *bytes = dataBytes;
  *lock = file;
  return ERROR_SUCCESS;
}

DWORD AppendSpoolFile(HostFile file, const void* data, size_t size) { return WriteBytes(file, data, size); }

DWORD AppendSpoolFileFrom(HostFile file, HostFile source, ULONGLONG* bytes) { return CopyFrom(source, file, bytes); }

HostFile CreateRecordFile(const std::string& name, DWORD* error) {
  *error = PrepareFolder(HCY_TEXT("PRINTERS"), true);
  if (*error == ERROR_SUCCESS) *error = PrepareFolder(HCY_TEXT("JOBS"), false);
  if (*error != ERROR_SUCCESS) return kNoHostFile;
  HANDLE file = kNoHostFile;
  *error = CreateLockedFile(In(SpoolStorageFolder(HCY_TEXT("JOBS")), name), &file);
  return file;
}

HostFile OpenRecordFile(const std::string& name, bool writable) {
  DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
  return CreateFileW(In(SpoolStorageFolder(HCY_TEXT("JOBS")), name).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

void RemoveRecordFile(const std::string& name) { DeleteFileW(In(SpoolStorageFolder(HCY_TEXT("JOBS")), name).c_str()); }

std::vector<std::string> ListRecordFolder(const char* suffix) {
  return ListFolder(SpoolStorageFolder(HCY_TEXT("JOBS")), suffix);
}

bool RecordLockHeld(HostFile file) { return ByteLockHeld(file, kLivenessByte); }

void RemoveStaleSpoolFiles() {
  HANDLE storage = INVALID_HANDLE_VALUE;
  // The exclusive lock waits for every file being created right now to hold its own lock.
  if (TakeStorageLock(true, &storage) != ERROR_SUCCESS) return;
  for (const WCHAR* leaf : {HCY_TEXT("PRINTERS"), HCY_TEXT("JOBS")}) {
    hcy::WideString folder = SpoolStorageFolder(leaf);
    for (const char* suffix : {kSpoolSuffix, kRecordSuffix}) {
      for (const std::string& name : ListFolder(folder, suffix)) RemoveIfStale(In(folder, name));
    }
  }
  CloseHandle(storage);
}

void CloseHostFile(HostFile* file) {
  if (*file == kNoHostFile) return;
  CloseHandle(*file);
  *file = kNoHostFile;
}

}  // namespace hcy::spooler
