#include "platform/posix/registry_tree.h"

#include <algorithm>

#include "platform/posix/registry_text.h"

namespace hcy {
namespace {

template <typename Key>
auto SubkeyPosition(Key& key, std::u16string_view name) {
  return std::lower_bound(key.subkeys.begin(), key.subkeys.end(), name,
                          [](const RegKeyRecord& sub, std::u16string_view wanted) {
                            return RegistryNameCompare(sub.name, wanted) < 0;
                          });
}

bool SameContent(const RegKeyRecord& a, const RegKeyRecord& b) {
  if (a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    const RegValueRecord& x = a.values[i];
    const RegValueRecord& y = b.values[i];
    if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
  }
  for (size_t i = 0; i < a.subkeys.size(); ++i) {
    if (a.subkeys[i].name != b.subkeys[i].name) return false;
  }
  return true;
}

}  // namespace

const RegValueRecord* FindValue(const RegKeyRecord& key, std::u16string_view name) {
  for (const RegValueRecord& value : key.values) {
    if (RegistryNamesEqual(value.name, name)) return &value;
  }
  return nullptr;
}

const RegKeyRecord* FindSubkey(const RegKeyRecord& key, std::u16string_view name) {
  auto it = SubkeyPosition(key, name);
  return it != key.subkeys.end() && RegistryNamesEqual(it->name, name) ? &*it : nullptr;
}

RegKeyRecord* FindSubkey(RegKeyRecord& key, std::u16string_view name) {
  auto it = SubkeyPosition(key, name);
  return it != key.subkeys.end() && RegistryNamesEqual(it->name, name) ? &*it : nullptr;
}

const RegKeyRecord* FindKey(const RegKeyRecord& root, const std::vector<std::u16string>& path) {
  const RegKeyRecord* key = &root;
  for (const std::u16string& name : path) {
    key = FindSubkey(*key, name);
    if (!key) return nullptr;
  }
  return key;
}

RegKeyRecord* FindKey(RegKeyRecord& root, const std::vector<std::u16string>& path) {
  RegKeyRecord* key = &root;
  for (const std::u16string& name : path) {
    key = FindSubkey(*key, name);
    if (!key) return nullptr;
  }
  return key;
}

void PutValue(RegKeyRecord& key, std::u16string_view name, DWORD type, std::vector<BYTE> data) {
  for (RegValueRecord& value : key.values) {
    if (RegistryNamesEqual(value.name, name)) {
      value.type = type;
      value.data = std::move(data);
      return;
    }
  }
  key.values.push_back(RegValueRecord{std::u16string(name), type, std::move(data)});
}

bool RemoveValue(RegKeyRecord& key, std::u16string_view name) {
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (RegistryNamesEqual(it->name, name)) {
      key.values.erase(it);
      return true;
    }
  }
  return false;
}

RegKeyRecord& AddSubkey(RegKeyRecord& key, std::u16string_view name, bool* created) {
  auto it = SubkeyPosition(key, name);
  bool exists = it != key.subkeys.end() && RegistryNamesEqual(it->name, name);
  if (created) *created = !exists;
  if (exists) return *it;
  RegKeyRecord fresh;
  fresh.name = std::u16string(name);
  fresh.lastWrite = key.lastWrite;
  return *key.subkeys.insert(it, std::move(fresh));
}

bool RemoveSubkey(RegKeyRecord& key, std::u16string_view name) {
  auto it = SubkeyPosition(key, name);
  if (it == key.subkeys.end() || !RegistryNamesEqual(it->name, name)) return false;
  key.subkeys.erase(it);
  return true;
}

void CarryWriteTimes(RegKeyRecord& fresh, const RegKeyRecord* previous, ULONGLONG stamp) {
  fresh.lastWrite = previous && SameContent(fresh, *previous) ? previous->lastWrite : stamp;
  for (RegKeyRecord& sub : fresh.subkeys) {
    CarryWriteTimes(sub, previous ? FindSubkey(*previous, sub.name) : nullptr, stamp);
  }
}

}  // namespace hcy
