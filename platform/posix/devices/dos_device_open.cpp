// CreateFileW of "\\.\NAME": opens what the first target of DOS device NAME leads to.
//   "\Device\NamedPipe\X"  the named pipe \\.\pipe\X, through the pipe module's opener
//   "\??\C:\path"          that Windows path, a file created or truncated per disposition
//   "\??\OTHER"            what DOS device OTHER leads to (at most kMaxLinkDepth links)
//   "/dev/ttyUSB0"         that host object, opened as it is: never created, and a
//                          character device never truncated
// Any other target, an unknown name and a name with a backslash give ERROR_FILE_NOT_FOUND.
// Volume opens ("\\.\C:") are not offered.
#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/posix/core/path.h"
#include "platform/posix/devices/dos_device_store.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/file_open.h"
#include "platform/posix/files/file_targets.h"
#include "platform/posix/text/ignore_case.h"
#include "platform/posix/text/utf.h"

namespace hcy {
namespace {

constexpr char16_t kDevicePrefix[] = u"\\\\.\\";
constexpr char16_t kNamedPipePrefix[] = u"\\Device\\NamedPipe\\";
constexpr char16_t kPipePathPrefix[] = u"\\\\.\\pipe\\";
constexpr char16_t kDosPrefix[] = u"\\??\\";
constexpr int kMaxLinkDepth = 8;

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

bool IsDrivePath(std::u16string_view text) {
  return text.size() >= 3 && ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z')) &&
         text[1] == u':' && text[2] == u'\\';
}

HANDLE OpenDosName(std::u16string_view name, const CreateFileRequest& request, int depth);

HANDLE OpenNamedPipe(std::u16string_view pipeName, const CreateFileRequest& request);

// A host object that must exist: the dispositions that would create it open it instead,
// and those that truncate leave a character device whole.
HANDLE OpenHostObject(const std::string& hostPath, const CreateFileRequest& request) {
  struct stat info;
  if (stat(hostPath.c_str(), &info) != 0) {
    return Fail(Win32ErrorFromErrno(errno, {{ENOTDIR, ERROR_FILE_NOT_FOUND}}));
  }
  DWORD asked = request.creationDisposition;
  if (asked == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
  bool device = S_ISCHR(info.st_mode);
  CreateFileRequest existing = request;
  if (asked == OPEN_ALWAYS || (device && (asked == CREATE_ALWAYS || asked == TRUNCATE_EXISTING))) {
    existing.creationDisposition = OPEN_EXISTING;
  } else if (asked == CREATE_ALWAYS) {
    existing.creationDisposition = TRUNCATE_EXISTING;
  }
  HANDLE handle = CreateFileOnHostPath(hostPath, existing);
  // What an open of an existing object reports for these dispositions.
  if (handle != INVALID_HANDLE_VALUE && (asked == OPEN_ALWAYS || asked == CREATE_ALWAYS)) {
    SetLastError(ERROR_ALREADY_EXISTS);
  }
  return handle;
}

HANDLE OpenTarget(const std::u16string& target, const CreateFileRequest& request, int depth) {
  std::u16string_view text(target);
  if (StartsWithIgnoringCase(text, kNamedPipePrefix)) {
    return OpenNamedPipe(text.substr(std::char_traits<char16_t>::length(kNamedPipePrefix)), request);
  }
  if (text.substr(0, 4) == kDosPrefix) {
    std::u16string_view inner = text.substr(4);
    if (IsDrivePath(inner)) {
      std::string hostPath;
      DWORD error = MapWindowsPath(target.c_str(), &hostPath);
      if (error != ERROR_SUCCESS) return Fail(error);
      return CreateFileOnHostPath(hostPath, request);
    }
    return OpenDosName(inner, request, depth + 1);
  }
  if (!text.empty() && text[0] == u'/') {
    std::string hostPath = Utf8FromWide(text);
    return OpenHostObject(hostPath, request);
  }
  return Fail(ERROR_FILE_NOT_FOUND);
}

HANDLE OpenDosName(std::u16string_view name, const CreateFileRequest& request, int depth) {
  if (depth > kMaxLinkDepth || !IsStorableDosDeviceName(name) || name.find(u'/') != std::u16string_view::npos) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  std::vector<std::u16string> targets;
  DWORD error = ReadDosDeviceTargets(name, &targets);
  if (error != ERROR_SUCCESS) return Fail(error);
  return OpenTarget(targets.front(), request, depth);
}

HANDLE OpenDevicePath(const CreateFileRequest& request) {
  std::u16string_view name(request.name);
  return OpenDosName(name.substr(std::char_traits<char16_t>::length(kDevicePrefix)), request, 0);
}

HANDLE OpenNamedPipe(std::u16string_view pipeName, const CreateFileRequest& request) {
  std::u16string path = kPipePathPrefix + std::u16string(pipeName);
  CreateFileOpener opener = FindCreateFileTarget(path.c_str());
  if (!opener || opener == OpenDevicePath) return Fail(ERROR_FILE_NOT_FOUND);
  CreateFileRequest pipeRequest = request;
  pipeRequest.name = path.c_str();
  return opener(pipeRequest);
}

struct Registration {
  Registration() { RegisterCreateFileTarget(kDevicePrefix, OpenDevicePath); }
};
const Registration registration;

}  // namespace
}  // namespace hcy
