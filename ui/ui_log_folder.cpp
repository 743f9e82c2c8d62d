#include "ui/ui_log_folder.h"

#include <string>

#include "common/file_trust.h"
#include "ui/ui_text.h"

namespace hcy::ui {
namespace {

// Room for a TOKEN_USER and the largest SID behind it.
constexpr DWORD kTokenUserBytes = 128;
// A SID's fixed part: revision, sub-authority count, 6-byte identifier
// authority.
constexpr DWORD kSidHeaderBytes = 8;

// The SID's text from its binary layout:
// S-<revision>-<authority>-<sub-authority>..., the authority big-endian, each
// sub-authority a 32-bit little-endian value.
std::string SidText(const BYTE *sid, DWORD length) {
  if (length < kSidHeaderBytes || length < kSidHeaderBytes + 4u * sid[1]) return "";
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
  for (BYTE index = 0; index < sid[1]; ++index) {
    const BYTE *part = sid + kSidHeaderBytes + 4u * index;
    unsigned long value = part[0] | (part[1] << 8) | (part[2] << 16) | (static_cast<unsigned long>(part[3]) << 24);
    text += "-" + std::to_string(value);
  }
  return text;
}

// Copies the SID of this process's token into `sid` (kTokenUserBytes), with its length.
// FALSE when unread.
bool ReadProcessSid(BYTE *sid, DWORD *length) {
  if (!ReadProcessUser(sid, kTokenUserBytes)) return false;
  *length = GetLengthSid(sid);
  return true;
}

// Why the open folder may not hold this account's log, or "" when it may.
std::string FolderRefusal(HANDLE folder, PSID self) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder, &info)) return "its attributes cannot be read";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link";
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return "it is no folder";
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return "its owner cannot be read";
  }
  bool own = owner != nullptr && IsValidSid(owner) && EqualSid(owner, self);
  LocalFree(descriptor);
  return own ? "" : "another account owns it";
}

}  // namespace

WideText AccountSidText() {
  BYTE sid[kTokenUserBytes];
  DWORD length = 0;
  if (!ReadProcessSid(sid, &length)) return WideText();
  return Wide(SidText(sid, length));
}

WideText LogFolderName(const WideText &sidText) { return HCY_TEXT("UI-") + sidText; }

WideText OpenOwnLogFolder(const WideText &dataFolder, std::string *refusal) {
  BYTE self[kTokenUserBytes];
  DWORD length = 0;
  if (dataFolder.empty()) {
    *refusal = "no product data folder";
    return WideText();
  }
  if (!ReadProcessSid(self, &length)) {
    *refusal = "this program's account cannot be read";
    return WideText();
  }
  WideText folder = JoinPath(dataFolder, LogFolderName(Wide(SidText(self, length))));
  std::string where = Narrow(folder);
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    *refusal = where + " cannot be created: error " + std::to_string(GetLastError());
    return WideText();
  }
  // The folder itself is looked at, never what a link there leads to.
  HANDLE handle =
      CreateFileW(folder.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *refusal = where + " cannot be opened: error " + std::to_string(GetLastError());
    return WideText();
  }
  std::string why = FolderRefusal(handle, self);
  CloseHandle(handle);
  if (!why.empty()) {
    *refusal = where + " is refused: " + why;
    return WideText();
  }
  return folder;
}

}  // namespace hcy::ui
