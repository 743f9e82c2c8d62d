// Section handles: CreateFileMappingW and OpenFileMappingW.
#include <memory>

#include "platform/posix/memory/section_object.h"

namespace hcy {
namespace {

constexpr DWORD kStandardRightsRequired = 0x000F0000u;

// The section type's mapping of generic rights.
constexpr DWORD kSectionRead = STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ;
constexpr DWORD kSectionWrite = STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE;
constexpr DWORD kSectionExecute = READ_CONTROL | SECTION_MAP_EXECUTE;

DWORD MapAccess(DWORD desired) {
  DWORD access = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (desired & GENERIC_READ) access |= kSectionRead;
  if (desired & GENERIC_WRITE) access |= kSectionWrite;
  if (desired & GENERIC_EXECUTE) access |= kSectionExecute;
  if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= SECTION_ALL_ACCESS;
  return access & SECTION_ALL_ACCESS;
}

// The rights a creator's handle gets: what the protection it asked for allows.
DWORD CreatorAccess(DWORD protection) {
  return protection == PAGE_READWRITE ? DWORD(SECTION_ALL_ACCESS)
                                      : DWORD(kStandardRightsRequired | SECTION_QUERY | SECTION_MAP_READ);
}

HANDLE InsertSection(SectionFileHold hold, DWORD access) {
  auto object = std::make_shared<SectionObject>();
  object->file = std::move(hold);
  object->access = access;
  return HandleInsert(object);  // a full table drops the object, and its hold with it
}

}  // namespace
}  // namespace hcy

// Handles are not inherited by child processes, so the security attributes' bInheritHandle
// has no effect either.
extern "C" HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protection,
                                            DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name) {
  (void)security;
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  uint64_t size = (uint64_t(maximumSizeHigh) << 32) | maximumSizeLow;
  if ((protection != PAGE_READONLY && protection != PAGE_READWRITE) || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  hcy::SectionFileHold hold;
  DWORD error = ERROR_SUCCESS;
  if (!name || !*name) {
    error = hcy::SectionFileUnnamed(size, protection, &hold);
  } else {
    hcy::MutexName parsed;
    error = hcy::ParseMutexName(name, &parsed);
    if (error == ERROR_SUCCESS) error = hcy::SectionFileOpen(parsed, true, size, protection, &hold);
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  bool created = hold.created;
  HANDLE handle = hcy::InsertSection(std::move(hold), hcy::CreatorAccess(protection));
  if (handle) SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return handle;
}

// Handles are not inherited by child processes, so inheritHandle has no effect.
extern "C" HANDLE WINAPI OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  (void)inheritHandle;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  hcy::MutexName parsed;
  DWORD error = hcy::ParseMutexName(name, &parsed);
  hcy::SectionFileHold hold;
  if (error == ERROR_SUCCESS) error = hcy::SectionFileOpen(parsed, false, 0, 0, &hold);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  return hcy::InsertSection(std::move(hold), hcy::MapAccess(desiredAccess));
}
