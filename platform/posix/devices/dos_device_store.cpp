#include "platform/posix/devices/dos_device_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/core/machine_root.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/replace_file.h"
#include "platform/posix/files/retrying_io.h"
#include "platform/posix/text/ignore_case.h"
#include "platform/posix/text/utf.h"

namespace hcy {
namespace {

constexpr char kSuffix[] = ".targets";
constexpr char kLockFile[] = ".lock";
constexpr char kTemporaryPrefix[] = ".tmp-";
// Encoded names longer than this are cut and completed by a hash; with the suffix the
// file name stays well below the host's 255 bytes.
constexpr size_t kMaxEncodedBytes = 200;
constexpr size_t kCutEncodedBytes = 180;

std::string DevicesFolder() {
  std::string root = MachineRoot();
  return root.empty() ? std::string() : root + "/dosdevices";
}

std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = FoldedUnit(unit);
  return folded;
}

uint64_t Fnv1a(std::u16string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (char16_t unit : text) {
    for (int shift : {0, 8}) {
      hash ^= static_cast<uint8_t>(unit >> shift);
      hash *= 0x100000001b3ull;
    }
  }
  return hash;
}

// The file name (without folder) that holds `name`.
std::string FileNameOf(std::u16string_view name) {
  std::u16string folded = Folded(name);
  std::string utf8 = Utf8FromWide(folded);
  std::string encoded;
  for (size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    if (c == '/' || c == '%' || (i == 0 && c == '.')) {
      char escape[4];
      snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      encoded += escape;
    } else {
      encoded += c;
    }
  }
  if (encoded.size() > kMaxEncodedBytes) {
    size_t cut = kCutEncodedBytes;
    // Never split a UTF-8 sequence or an escape.
    while (cut > 0 && (static_cast<unsigned char>(encoded[cut]) & 0xC0) == 0x80) --cut;
    for (size_t back = 1; back <= 2 && cut >= back; ++back) {
      if (encoded[cut - back] == '%') cut -= back;
    }
    char hash[20];
    snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(folded)));
    encoded = encoded.substr(0, cut) + hash;
  }
  return encoded + kSuffix;
}

bool ReadWholeFile(const std::string& path, std::string* content, int* error) {
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  *error = ReadToEnd(fd, content);
  close(fd);
  return *error == 0;
}

std::vector<std::u16string> SplitLines(const std::string& content) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(WideFromUtf8(std::string_view(content).substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// The name and stack in the file at `path`. ERROR_FILE_NOT_FOUND when there is no file,
// ERROR_ALREADY_EXISTS when it holds another name (a hash collision of a cut file name).
DWORD ReadStack(const std::string& path, std::u16string_view name, std::u16string* storedName,
                std::vector<std::u16string>* targets) {
  std::string content;
  int error = 0;
  if (!ReadWholeFile(path, &content, &error)) {
    return Win32ErrorFromErrno(error);
  }
  std::vector<std::u16string> lines = SplitLines(content);
  if (lines.empty()) return ERROR_FILE_NOT_FOUND;
  if (!name.empty() && Folded(lines[0]) != Folded(name)) return ERROR_ALREADY_EXISTS;
  *storedName = lines[0];
  targets->assign(lines.begin() + 1, lines.end());
  return targets->empty() ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : static_cast<DWORD>(ERROR_SUCCESS);
}

// Replaces the file at `path` by one holding `name` and `targets`, through a temporary
// file flushed to disk and renamed over it.
DWORD WriteStack(const std::string& folder, const std::string& path, const std::u16string& name,
                 const std::vector<std::u16string>& targets) {
  std::string content = Utf8FromWide(name) + "\n";
  for (const std::u16string& target : targets) content += Utf8FromWide(target) + "\n";
  int error = ReplaceFileDurably(folder, kTemporaryPrefix, path, content, 0644);
  return Win32ErrorFromErrno(error, {{kWroteNothing, ERROR_DISK_FULL}});
}

// Holds the store's exclusive lock for its lifetime.
class StoreLock {
 public:
  explicit StoreLock(const std::string& folder) {
    std::string path = folder + "/" + kLockFile;
    fd_ = OpenRetrying(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = Win32ErrorFromErrno(errno);
      return;
    }
    error_ = Win32ErrorFromErrno(FlockRetrying(fd_, LOCK_EX));
  }
  ~StoreLock() {
    if (fd_ >= 0) close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = ERROR_SUCCESS;
};

bool IsDriveName(std::u16string_view name) {
  return name.size() == 2 && name[1] == u':' &&
         ((name[0] >= u'a' && name[0] <= u'z') || (name[0] >= u'A' && name[0] <= u'Z'));
}

}  // namespace

bool IsStorableDosDeviceName(std::u16string_view name) {
  if (name.empty() || IsDriveName(name)) return false;
  for (char16_t unit : name) {
    if (unit < 0x20 || unit == u'\\') return false;
  }
  return true;
}

bool IsDefinedDrive(std::u16string_view name) {
  std::string folder = DevicesFolder();
  if (!IsDriveName(name) || folder.empty()) return false;
  char lower = static_cast<char>(FoldedUnit(name[0]));
  char upper = static_cast<char>(lower - 'a' + 'A');
  for (char letter : {lower, upper}) {
    std::string entry = folder + "/" + letter + ":";
    struct stat info;
    if (lstat(entry.c_str(), &info) == 0) return true;
  }
  return false;
}

DWORD ReadDosDeviceTargets(std::u16string_view name, std::vector<std::u16string>* targets) {
  if (!IsStorableDosDeviceName(name)) return ERROR_FILE_NOT_FOUND;
  std::string folder = DevicesFolder();
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  std::u16string storedName;
  DWORD error = ReadStack(folder + "/" + FileNameOf(name), name, &storedName, targets);
  return error == ERROR_ALREADY_EXISTS ? static_cast<DWORD>(ERROR_FILE_NOT_FOUND) : error;
}

DWORD ListDosDeviceNames(std::vector<std::u16string>* names) {
  std::string folder = DevicesFolder();
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return Win32ErrorFromErrno(errno);
  std::vector<std::string> files;
  while (struct dirent* entry = readdir(directory)) {
    std::string file = entry->d_name;
    const size_t suffix = sizeof kSuffix - 1;
    bool stack = file.size() > suffix && file.compare(file.size() - suffix, suffix, kSuffix) == 0;
    if (stack && file.compare(0, sizeof kTemporaryPrefix - 1, kTemporaryPrefix) != 0) files.push_back(std::move(file));
  }
  closedir(directory);
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::u16string storedName;
    std::vector<std::u16string> targets;
    if (ReadStack(folder + "/" + file, u"", &storedName, &targets) == ERROR_SUCCESS) names->push_back(storedName);
  }
  return ERROR_SUCCESS;
}

DWORD ChangeDosDeviceTargets(std::u16string_view name,
                             const std::function<DWORD(std::vector<std::u16string>&)>& edit) {
  if (!IsStorableDosDeviceName(name)) return ERROR_INVALID_NAME;
  std::string folder = DevicesFolder();
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  StoreLock lock(folder);
  if (lock.error() != ERROR_SUCCESS) return lock.error();

  std::string path = folder + "/" + FileNameOf(name);
  std::u16string storedName;
  std::vector<std::u16string> targets;
  DWORD error = ReadStack(path, name, &storedName, &targets);
  // A cut file name that another name holds stays that name's: ERROR_ALREADY_EXISTS.
  if (error == ERROR_FILE_NOT_FOUND) {
    storedName.assign(name);
    targets.clear();
  } else if (error != ERROR_SUCCESS) {
    return error;
  }
  error = edit(targets);
  if (error != ERROR_SUCCESS) return error;
  if (targets.empty()) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  }
  return WriteStack(folder, path, storedName, targets);
}

}  // namespace hcy
