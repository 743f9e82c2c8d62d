#include "platform/posix/registry/registry_handle.h"

#include <map>

#include "platform/posix/registry/reg_file.h"
#include "platform/posix/registry/registry_text.h"

namespace hcy {
namespace {

constexpr ULONG_PTR kPredefinedFirst = 0x80000000u;
constexpr ULONG_PTR kPredefinedLast = 0x800000FFu;
constexpr REGSAM kWriteDac = 0x00040000u;
constexpr REGSAM kWriteOwner = 0x00080000u;
constexpr REGSAM kChangingRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | kWriteDac | kWriteOwner;

// This process's changes: a running count, and for each key it changed the count its last
// change reached. Keys are named by their path in name-unit form, so every spelling of a
// key's names meets the same entry.
struct LocalChanges {
  std::mutex lock;
  unsigned long long count = 0;
  std::map<std::u16string, unsigned long long> lastChange;
};

LocalChanges& TheLocalChanges() {
  static LocalChanges* changes = new LocalChanges();  // never destroyed: registry calls may run during exit
  return *changes;
}

std::u16string PathKey(const std::vector<std::u16string>& path) {
  std::u16string joined;
  for (const std::u16string& name : path) {
    joined += u'\\';
    for (char16_t unit : name) joined += RegistryNameUnit(unit);
  }
  return joined;
}

// The count before which a version of `path` must have been read to still be current for
// this process's own changes, and the count now.
void LocalChangeCounts(const std::vector<std::u16string>& path, unsigned long long& lastForPath,
                       unsigned long long& now) {
  LocalChanges& changes = TheLocalChanges();
  std::lock_guard<std::mutex> guard(changes.lock);
  auto found = changes.lastChange.find(PathKey(path));
  lastForPath = found == changes.lastChange.end() ? 0 : found->second;
  now = changes.count;
}

}  // namespace

void NoteLocalChange(const std::vector<std::u16string>& path) {
  LocalChanges& changes = TheLocalChanges();
  std::lock_guard<std::mutex> guard(changes.lock);
  changes.lastChange[PathKey(path)] = ++changes.count;
}

LONG ListingVersion(HKEY key, ListingCall call, DWORD index, RegistrySnapshot& out) {
  auto object = key == HKEY_LOCAL_MACHINE ? nullptr : HandleGetAs<RegistryKeyObject>(key, HandleKind::Key);
  if (!object) return RegistryRead(out);
  // Counted before the registry is read below, so a change of this process that the read
  // may or may not have seen drops the version at the next call.
  unsigned long long lastChange = 0, now = 0;
  LocalChangeCounts(object->path, lastChange, now);
  std::lock_guard<std::mutex> guard(object->listingLock);
  for (KeyListingVersion* kept : {&object->values, &object->subkeys}) {
    // A version read before this process's last change of the key does not show that change.
    if (kept->version && kept->takenAt < lastChange) *kept = KeyListingVersion{};
  }
  if (call != ListingCall::QueryInfo) {
    KeyListingVersion& kept = call == ListingCall::EnumValue ? object->values : object->subkeys;
    bool reuse = kept.version && (index > 0 || kept.fresh);
    kept.fresh = false;
    if (reuse) {
      out = kept.version;
      return ERROR_SUCCESS;
    }
  }
  RegistrySnapshot current;
  LONG error = RegistryRead(current);
  if (error != ERROR_SUCCESS) return error;
  const KeyListingVersion taken{current, now, call == ListingCall::QueryInfo};
  if (call != ListingCall::EnumKey) object->values = taken;
  if (call != ListingCall::EnumValue) object->subkeys = taken;
  out = std::move(current);
  return ERROR_SUCCESS;
}

LONG ResolveKey(HKEY key, KeyRef& out) {
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(key);
  if (key == HKEY_LOCAL_MACHINE) {
    out.path.clear();
    out.granted = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  if (value >= kPredefinedFirst && value <= kPredefinedLast) return ERROR_INVALID_HANDLE;
  auto object = HandleGetAs<RegistryKeyObject>(key, HandleKind::Key);
  if (!object) return ERROR_INVALID_HANDLE;
  out.path = object->path;
  out.granted = object->granted;
  return ERROR_SUCCESS;
}

LONG SplitSubKey(LPCWSTR subKey, bool forCreate, std::vector<std::u16string>& names) {
  names.clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::u16string_view rest(subKey);
  // A path relative to a key must not start at a root; repeated separators inside it count
  // as one, as the system's registry reads them.
  if (rest.front() == u'\\') return ERROR_BAD_PATHNAME;
  while (!rest.empty()) {
    size_t slash = rest.find(u'\\');
    std::u16string_view name = rest.substr(0, slash);
    if (name.empty()) {
      rest = rest.substr(1);
      continue;
    }
    if (forCreate && !RegFileCanHoldKeyName(name)) return ERROR_INVALID_PARAMETER;
    names.emplace_back(name);
    if (slash == std::u16string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return ERROR_SUCCESS;
}

LONG GrantAccess(REGSAM desired, REGSAM& granted) {
  granted = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED |
                        KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if (desired & GENERIC_READ) granted |= KEY_READ;
  if (desired & GENERIC_WRITE) granted |= KEY_WRITE;
  if (desired & GENERIC_EXECUTE) granted |= KEY_EXECUTE;
  if (desired & GENERIC_ALL) granted |= KEY_ALL_ACCESS;
  if (granted & kChangingRights) {
    LONG access = RegistryWriteAccess();
    if (access != ERROR_SUCCESS) return access;
  }
  if (desired & MAXIMUM_ALLOWED) granted |= RegistryWriteAccess() == ERROR_SUCCESS ? KEY_ALL_ACCESS : KEY_READ;
  return ERROR_SUCCESS;
}

LONG LocateKey(const RegKeyRecord& root, const KeyRef& ref, const RegKeyRecord*& key) {
  key = FindKey(root, ref.path);
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG NewKeyHandle(std::vector<std::u16string> path, REGSAM granted, HKEY* result) {
  DWORD lastError = GetLastError();
  HANDLE handle = HandleInsert(std::make_shared<RegistryKeyObject>(std::move(path), granted));
  SetLastError(lastError);
  if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
  *result = static_cast<HKEY>(handle);
  return ERROR_SUCCESS;
}

}  // namespace hcy
