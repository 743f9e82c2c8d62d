#include "platform/posix/core/path.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/posix/core/machine_root.h"
#include "platform/posix/text/ignore_case.h"
#include "platform/posix/text/utf.h"

namespace hcy {
namespace {

struct ParsedPath {
  char16_t drive = u'C';  // upper case
  std::vector<std::u16string> components;
};

struct CurrentDirectory {
  std::mutex lock;
  std::u16string path = u"C:\\";
};

CurrentDirectory& Current() {
  static CurrentDirectory* current = new CurrentDirectory();
  return *current;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool HasDrivePrefix(std::u16string_view text) { return text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == u':'; }

bool IsInvalidNameCharacter(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*' || c == u':';
}

bool IsValidName(std::u16string_view name, bool verbatim) {
  for (char16_t c : name) {
    if (IsInvalidNameCharacter(c) || (verbatim && c == u'/')) return false;
  }
  return true;
}

// Every component that ends in exactly one dot loses it; the last component of a path that
// does not end in a separator loses all its trailing dots and spaces.
std::u16string TrimComponent(std::u16string name, bool last) {
  if (last) {
    while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
  } else if (name.size() >= 2 && name.back() == u'.' && name[name.size() - 2] != u'.') {
    name.pop_back();
  }
  return name;
}

// Splits at either separator and resolves "." and ".." (never above the drive root).
void AppendComponents(std::u16string_view text, std::vector<std::u16string>* components) {
  std::vector<std::u16string_view> raw;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || IsSeparator(text[i])) {
      if (i > start) raw.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  bool endsInSeparator = !text.empty() && IsSeparator(text.back());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == u".") continue;
    if (raw[i] == u"..") {
      if (!components->empty()) components->pop_back();
      continue;
    }
    std::u16string name = TrimComponent(std::u16string(raw[i]), i + 1 == raw.size() && !endsInSeparator);
    if (!name.empty()) components->push_back(std::move(name));
  }
}

// Splits a path that is already normalized ("dir\name", no "." or "..") at backslashes.
void AppendNormalized(std::u16string_view text, std::vector<std::u16string>* components) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\\') continue;
    if (i > start) components->emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
}

// "X:" followed by "\name\name..." taken literally.
DWORD ParseVerbatim(std::u16string_view rest, ParsedPath* out) {
  if (!HasDrivePrefix(rest)) return ERROR_PATH_NOT_FOUND;
  if (rest.size() > 2 && rest[2] != u'\\') return ERROR_INVALID_NAME;
  out->drive = UpperAscii(rest[0]);
  if (rest.size() <= 3) return ERROR_SUCCESS;
  std::u16string_view names = rest.substr(3);
  size_t start = 0;
  for (size_t i = 0; i <= names.size(); ++i) {
    if (i < names.size() && names[i] != u'\\') continue;
    std::u16string_view name = names.substr(start, i - start);
    start = i + 1;
    if (name.empty() && i == names.size()) break;  // one trailing backslash
    if (name.empty() || name == u"." || name == u".." || !IsValidName(name, true)) return ERROR_INVALID_NAME;
    out->components.emplace_back(name);
  }
  return ERROR_SUCCESS;
}

DWORD ParseWindowsPath(LPCWSTR windowsPath, ParsedPath* out) {
  if (!windowsPath) return ERROR_INVALID_PARAMETER;
  std::u16string_view path(windowsPath);
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  if (path.substr(0, 4) == u"\\\\?\\" || path.substr(0, 4) == u"\\??\\") return ParseVerbatim(path.substr(4), out);
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return ERROR_PATH_NOT_FOUND;  // UNC, device

  std::u16string current = CurrentWindowsDirectory();
  char16_t currentDrive = UpperAscii(current[0]);
  std::u16string_view rest = path;
  bool fromCurrent;
  if (HasDrivePrefix(path)) {
    out->drive = UpperAscii(path[0]);
    rest = path.substr(2);
    // "X:name" is relative to the current directory when that is on drive X, else to X:\.
    fromCurrent = (rest.empty() || !IsSeparator(rest[0])) && out->drive == currentDrive;
  } else {
    out->drive = currentDrive;
    fromCurrent = !IsSeparator(path[0]);
  }
  if (fromCurrent) AppendNormalized(std::u16string_view(current).substr(3), &out->components);
  AppendComponents(rest, &out->components);
  for (const std::u16string& name : out->components) {
    if (!IsValidName(name, false)) return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

// Resolves "." and ".." of an absolute host path without touching the file system.
std::string NormalizeHostPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The host folder of drive `letter`: where <root>/dosdevices/x: (or X:) leads.
DWORD DriveFolder(const std::string& root, char16_t letter, std::string* folder) {
  std::string devices = root + "/dosdevices/";
  char lower = static_cast<char>(letter >= u'A' && letter <= u'Z' ? letter + 32 : letter);
  char upper = static_cast<char>(letter >= u'a' && letter <= u'z' ? letter - 32 : letter);
  for (char name : {lower, upper}) {
    std::string entry = devices + name + ":";
    struct stat info;
    if (lstat(entry.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      char target[PATH_MAX];
      ssize_t length = readlink(entry.c_str(), target, sizeof target - 1);
      if (length <= 0) return ERROR_PATH_NOT_FOUND;
      std::string link(target, static_cast<size_t>(length));
      *folder = NormalizeHostPath(link[0] == '/' ? link : devices + link);
    } else {
      *folder = NormalizeHostPath(entry);
    }
    return IsDirectory(*folder) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  }
  return ERROR_PATH_NOT_FOUND;
}

std::vector<std::string> SortedEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return names;
  while (struct dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  return names;
}

// The entry of `folder` that stands for `name`: the exact one, else the first equal without
// regard to case; empty when there is none.
std::string MatchEntry(const std::string& folder, const std::u16string& name) {
  std::string exact = Utf8FromWide(name);
  struct stat info;
  if (lstat((folder + "/" + exact).c_str(), &info) == 0) return exact;
  for (const std::string& entry : SortedEntries(folder)) {
    std::u16string wide = WideFromUtf8(entry);
    if (EqualIgnoringCase(wide.data(), wide.size(), name.data(), name.size())) return entry;
  }
  return std::string();
}

}  // namespace

DWORD FullWindowsPath(LPCWSTR windowsPath, std::u16string* full) {
  ParsedPath parsed;
  DWORD error = ParseWindowsPath(windowsPath, &parsed);
  if (error != ERROR_SUCCESS) return error;
  std::u16string out{parsed.drive, u':'};
  if (parsed.components.empty()) out += u'\\';
  for (const std::u16string& name : parsed.components) out += u'\\' + name;
  *full = std::move(out);
  return ERROR_SUCCESS;
}

DWORD MapWindowsPath(LPCWSTR windowsPath, std::string* hostPath) {
  ParsedPath parsed;
  DWORD error = ParseWindowsPath(windowsPath, &parsed);
  if (error != ERROR_SUCCESS) return error;
  std::string root = MachineRoot();
  if (root.empty()) return ERROR_PATH_NOT_FOUND;
  std::string path;
  error = DriveFolder(root, parsed.drive, &path);
  if (error != ERROR_SUCCESS) return error;
  bool matching = true;  // false once a component does not exist: nothing below it does
  for (const std::u16string& name : parsed.components) {
    std::string entry = matching ? MatchEntry(path, name) : std::string();
    if (entry.empty()) {
      matching = false;
      entry = Utf8FromWide(name);
    }
    if (path != "/") path += "/";
    path += entry;
  }
  *hostPath = std::move(path);
  return ERROR_SUCCESS;
}

DWORD HostPathToWindows(const std::string& hostPath, std::u16string* windowsPath) {
  std::string root = MachineRoot();
  if (root.empty() || hostPath.empty()) return ERROR_PATH_NOT_FOUND;
  std::string absolute = hostPath;
  if (absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return ERROR_PATH_NOT_FOUND;
    absolute = std::string(cwd) + "/" + absolute;
  }
  absolute = NormalizeHostPath(absolute);

  char16_t bestDrive = 0;
  std::string bestFolder;
  for (const std::string& entry : SortedEntries(root + "/dosdevices")) {
    if (entry.size() != 2 || entry[1] != ':' || !IsDriveLetter(static_cast<char16_t>(entry[0]))) continue;
    std::string folder;
    if (DriveFolder(root, static_cast<char16_t>(entry[0]), &folder) != ERROR_SUCCESS) continue;
    bool inside = absolute == folder || folder == "/" ||
                  (absolute.size() > folder.size() && absolute.compare(0, folder.size(), folder) == 0 &&
                   absolute[folder.size()] == '/');
    if (inside && (bestDrive == 0 || folder.size() > bestFolder.size())) {
      bestDrive = UpperAscii(static_cast<char16_t>(entry[0]));
      bestFolder = folder;
    }
  }
  if (bestDrive == 0) return ERROR_PATH_NOT_FOUND;

  std::u16string out{bestDrive, u':', u'\\'};
  std::u16string rest = WideFromUtf8(absolute.substr(bestFolder == "/" ? 1 : std::min(absolute.size(), bestFolder.size() + 1)));
  std::replace(rest.begin(), rest.end(), u'/', u'\\');
  *windowsPath = out + rest;
  return ERROR_SUCCESS;
}

std::u16string CurrentWindowsDirectory() {
  CurrentDirectory& current = Current();
  std::lock_guard<std::mutex> guard(current.lock);
  return current.path;
}

DWORD SetCurrentWindowsDirectory(LPCWSTR windowsPath) {
  std::u16string full;
  DWORD error = FullWindowsPath(windowsPath, &full);
  if (error != ERROR_SUCCESS) return error;
  std::string host;
  error = MapWindowsPath(full.c_str(), &host);
  if (error != ERROR_SUCCESS) return error;
  struct stat info;
  if (stat(host.c_str(), &info) != 0) {
    size_t slash = host.find_last_of('/');
    std::string parent = slash == 0 ? "/" : host.substr(0, slash);
    return IsDirectory(parent) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  if (!S_ISDIR(info.st_mode)) return ERROR_DIRECTORY;
  CurrentDirectory& current = Current();
  std::lock_guard<std::mutex> guard(current.lock);
  current.path = std::move(full);
  return ERROR_SUCCESS;
}

}  // namespace hcy
