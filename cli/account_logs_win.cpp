// The UI program's account log folders on Windows: the folder's name carries the account's
// SID, and the folder must be a folder (no link) owned by that SID, as the UI program
// itself requires before it logs there.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/data_folder.h"
#include "cli/log_files.h"

// The SDDL conversions need the system's headers, which platform.h brings, before them.
#include <sddl.h>

namespace hcy::cli {
namespace {

// The names UI-* in `folder`, sorted.
std::vector<hcy::WideString> AccountFolderNames(const hcy::WideString& folder) {
  std::vector<hcy::WideString> names;
  WIN32_FIND_DATAW entry = {};
  HANDLE find = FindFirstFileW(JoinWindowsPath(folder, L"UI-*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

// Whether `folder` is a folder, not a link, owned by `sid`.
bool OwnedFolder(const hcy::WideString& folder, PSID sid) {
  HANDLE handle =
      CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  bool owned = false;
  if (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
      owned = owner && IsValidSid(owner) && EqualSid(owner, sid);
      LocalFree(descriptor);
    }
  }
  CloseHandle(handle);
  return owned;
}

// "DOMAIN\name" of the SID, or its text when the system cannot name it.
std::string AccountName(PSID sid, const std::string& sidText) {
  WCHAR name[256] = {};
  WCHAR domain[256] = {};
  DWORD nameChars = 256;
  DWORD domainChars = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &nameChars, domain, &domainChars, &use)) return sidText;
  std::string who = hcy::Narrow(name);
  return domain[0] ? hcy::Narrow(domain) + "\\" + who : who;
}

}  // namespace

int PrintAccountLogs(const std::string& day) {
  hcy::WideString data = DataFolderWindowsPath();
  int printed = 0;
  for (const hcy::WideString& name : AccountFolderNames(data)) {
    std::string sidText = hcy::Narrow(name.substr(3));
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(name.c_str() + 3, &sid)) continue;
    hcy::WideString folder = JoinWindowsPath(data, name);
    if (!OwnedFolder(folder, sid)) {
      LocalFree(sid);
      fprintf(stderr, "halcyra: %s is not a folder of the account it is named for; not shown (remove it)\n",
              hcy::Narrow(folder).c_str());
      continue;
    }
    std::string who = AccountName(sid, sidText);
    LocalFree(sid);
    hcy::WideString file = JoinWindowsPath(folder, hcy::Wide("zolUI_" + day + ".log"));
    DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      continue;
    }
    printf("==> %s (%s) <==\n", hcy::Narrow(file).c_str(), who.c_str());
    fflush(stdout);
    if (PrintLogFile(file)) ++printed;
  }
  return printed;
}

}  // namespace hcy::cli
