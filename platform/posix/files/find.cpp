// Searches of a folder: FindFirstFileW, FindNextFileW, FindClose.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/core/handle_table.h"
#include "platform/posix/core/path.h"
#include "platform/posix/faults/call_faults.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/file_facts.h"
#include "platform/posix/files/find_pattern.h"
#include "platform/posix/text/ignore_case.h"
#include "platform/posix/text/utf.h"

namespace hcy {
namespace {

const DWORD kReparseTagSymlink = 0xA000000Cu;

// A search: the entries that matched when it started, in the order they are returned.
struct FindObject final : HandleObject {
  FindObject() : HandleObject(HandleKind::Find) {}
  std::mutex lock;
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

struct Candidate {
  std::string hostName;
  std::u16string name;
};

// The unit a listing sorts by: ASCII letters in upper case, as NTFS orders a folder; other
// units by their case folding, so that names equal but for case sort together.
char16_t ListingKey(char16_t unit) {
  if (unit >= u'a' && unit <= u'z') return static_cast<char16_t>(unit - (u'a' - u'A'));
  if (unit >= u'A' && unit <= u'Z') return unit;
  return FoldedUnit(unit);
}

// "." and ".." come first, as a folder lists them; the rest by name without regard to case.
bool ListsBefore(const Candidate& a, const Candidate& b) {
  bool aDots = a.hostName == "." || a.hostName == "..";
  bool bDots = b.hostName == "." || b.hostName == "..";
  if (aDots != bDots) return aDots;
  auto keyLess = [](char16_t x, char16_t y) { return ListingKey(x) < ListingKey(y); };
  if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), keyLess)) return true;
  if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(), keyLess)) return false;
  return a.hostName < b.hostName;
}

// Splits a search argument into its folder (a Windows path) and its pattern.
void SplitSearch(std::u16string_view search, std::u16string* folder, std::u16string* pattern) {
  size_t separator = search.find_last_of(u"\\/");
  if (separator == std::u16string_view::npos) {
    bool drivePrefix = search.size() >= 2 && search[1] == u':';
    *folder = drivePrefix ? std::u16string(search.substr(0, 2)) : CurrentWindowsDirectory();
    *pattern = std::u16string(search.substr(drivePrefix ? 2 : 0));
    return;
  }
  *folder = std::u16string(search.substr(0, separator + 1));
  *pattern = std::u16string(search.substr(separator + 1));
}

WIN32_FIND_DATAW FindDataOf(const Candidate& candidate, const FileFacts& facts) {
  WIN32_FIND_DATAW data;
  memset(&data, 0, sizeof data);
  data.dwFileAttributes = facts.attributes;
  data.ftCreationTime = facts.creationTime;
  data.ftLastAccessTime = facts.lastAccessTime;
  data.ftLastWriteTime = facts.lastWriteTime;
  data.nFileSizeHigh = static_cast<DWORD>(facts.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(facts.size & 0xFFFFFFFFu);
  data.dwReserved0 = facts.isLink ? kReparseTagSymlink : 0;
  std::copy(candidate.name.begin(), candidate.name.end(), data.cFileName);
  return data;
}

// Takes the snapshot of a search: the matching entries of `hostFolder` with their facts.
DWORD Snapshot(const std::string& hostFolder, const std::u16string& pattern, bool driveRoot,
               std::vector<WIN32_FIND_DATAW>* entries) {
  DIR* directory = opendir(hostFolder.c_str());
  if (!directory) {
    return Win32ErrorFromErrno(errno, {{ENOENT, ERROR_PATH_NOT_FOUND}, {ENOTDIR, ERROR_DIRECTORY}});
  }
  std::vector<Candidate> matches;
  while (struct dirent* entry = readdir(directory)) {
    std::string hostName = entry->d_name;
    // A drive's root folder lists no "." and "..".
    if (driveRoot && (hostName == "." || hostName == "..")) continue;
    std::u16string name = WideFromUtf8(hostName);
    // A name no Windows path can reach (not UTF-8) or too long for cFileName is left out
    // rather than returned cut or altered.
    if (name.size() >= MAX_PATH || Utf8FromWide(name) != hostName) continue;
    if (MatchesSearchPattern(pattern, name)) matches.push_back({std::move(hostName), std::move(name)});
  }
  closedir(directory);
  std::sort(matches.begin(), matches.end(), ListsBefore);
  for (const Candidate& candidate : matches) {
    FileFacts facts;
    std::string path = hostFolder == "/" ? "/" + candidate.hostName : hostFolder + "/" + candidate.hostName;
    if (FileFactsOfPath(path, false, &facts) != ERROR_SUCCESS) continue;  // gone meanwhile
    entries->push_back(FindDataOf(candidate, facts));
  }
  return entries->empty() ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : static_cast<DWORD>(ERROR_SUCCESS);
}

}  // namespace
}  // namespace hcy

extern "C" HANDLE WINAPI FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (hcy::CallFails(PLATFORM_CALLS_FILE, "FindFirstFileW", HCY_CALLER, fileName)) return INVALID_HANDLE_VALUE;
  std::u16string folder, pattern;
  hcy::SplitSearch(fileName, &folder, &pattern);
  std::u16string fullFolder;
  std::string hostFolder;
  DWORD error = hcy::FullWindowsPath(folder.c_str(), &fullFolder);
  if (error == ERROR_SUCCESS) error = hcy::MapWindowsPath(fullFolder.c_str(), &hostFolder);
  if (error == ERROR_SUCCESS && pattern.empty()) error = ERROR_FILE_NOT_FOUND;
  auto search = std::make_shared<hcy::FindObject>();
  if (error == ERROR_SUCCESS) {
    bool driveRoot = fullFolder.size() == 3;  // "X:\"
    error = hcy::Snapshot(hostFolder, pattern, driveRoot, &search->entries);
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  *findData = search->entries[0];
  search->next = 1;
  HANDLE handle = hcy::HandleInsert(search);
  if (!handle) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" BOOL WINAPI FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW findData) {
  auto search = hcy::HandleGetAs<hcy::FindObject>(find, hcy::HandleKind::Find);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hcy::CallFails(PLATFORM_CALLS_FILE, "FindNextFileW", HCY_CALLER)) return FALSE;
  std::lock_guard<std::mutex> guard(search->lock);
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *findData = search->entries[search->next++];
  return TRUE;
}

extern "C" BOOL WINAPI FindClose(HANDLE find) {
  auto search = hcy::HandleRemove(find, hcy::HandleKind::Find);
  if (!search) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  search->Close();
  return TRUE;
}
