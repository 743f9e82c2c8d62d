#include "platform/posix/registry/registry_tree.h"

#include <algorithm>
#include <utility>

#include "platform/posix/registry/registry_text.h"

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

// A key and the key it is paired with while a tree is walked.
template <typename Target, typename Source>
using KeyPairs = std::vector<std::pair<Target*, Source*>>;

}  // namespace

RegKeyRecord::RegKeyRecord(const RegKeyRecord& other)
    : name(other.name), values(other.values), lastWrite(other.lastWrite) {
  // Each target's subkeys are sized once, before pointers to them enter the work list.
  KeyPairs<RegKeyRecord, const RegKeyRecord> work{{this, &other}};
  while (!work.empty()) {
    auto [target, source] = work.back();
    work.pop_back();
    target->subkeys.resize(source->subkeys.size());
    for (size_t i = 0; i < source->subkeys.size(); ++i) {
      RegKeyRecord& copy = target->subkeys[i];
      const RegKeyRecord& original = source->subkeys[i];
      copy.name = original.name;
      copy.values = original.values;
      copy.lastWrite = original.lastWrite;
      work.push_back({&copy, &original});
    }
  }
}

RegKeyRecord& RegKeyRecord::operator=(const RegKeyRecord& other) {
  if (this != &other) *this = RegKeyRecord(other);
  return *this;
}

RegKeyRecord& RegKeyRecord::operator=(RegKeyRecord&& other) noexcept = default;

RegKeyRecord::~RegKeyRecord() {
  // Every key is destroyed only once its subkeys have been taken from it, so each
  // destructor call returns at once.
  if (subkeys.empty()) return;
  std::vector<std::vector<RegKeyRecord>> pending;
  pending.push_back(std::move(subkeys));
  while (!pending.empty()) {
    std::vector<RegKeyRecord> level = std::move(pending.back());
    pending.pop_back();
    for (RegKeyRecord& key : level) {
      if (!key.subkeys.empty()) pending.push_back(std::move(key.subkeys));
    }
  }
}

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
  KeyPairs<RegKeyRecord, const RegKeyRecord> work{{&fresh, previous}};
  while (!work.empty()) {
    auto [key, old] = work.back();
    work.pop_back();
    key->lastWrite = old && SameContent(*key, *old) ? old->lastWrite : stamp;
    for (RegKeyRecord& sub : key->subkeys) work.push_back({&sub, old ? FindSubkey(*old, sub.name) : nullptr});
  }
}

}  // namespace hcy
