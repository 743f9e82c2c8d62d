// The registry held in memory: HKEY_LOCAL_MACHINE as a tree of keys with their values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace hcy {

struct RegValueRecord {
  std::u16string name;  // empty for the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // exactly the bytes that were set
};

// How many levels below HKEY_LOCAL_MACHINE a key may lie, as on Windows: HKEY_LOCAL_MACHINE\A
// is at level 1. A deeper key is refused when it is created and when a file names it.
constexpr size_t kRegistryMaxDepth = 512;

// Copying and destroying a tree walk it with a work list of their own instead of
// recursing, so the depth of a tree never bounds the stack these need.
struct RegKeyRecord {
  std::u16string name;                 // as first created; empty for HKEY_LOCAL_MACHINE
  std::vector<RegValueRecord> values;  // in creation order; a replaced value keeps its place
  std::vector<RegKeyRecord> subkeys;   // sorted by RegistryNameCompare, as Windows lists them
  ULONGLONG lastWrite = 0;             // FILETIME units (100 ns since 1601, UTC)

  RegKeyRecord() = default;
  RegKeyRecord(const RegKeyRecord& other);
  RegKeyRecord(RegKeyRecord&& other) noexcept = default;
  RegKeyRecord& operator=(const RegKeyRecord& other);
  RegKeyRecord& operator=(RegKeyRecord&& other) noexcept;
  ~RegKeyRecord();
};

// Names compare without regard to case (RegistryNameCompare).
const RegValueRecord* FindValue(const RegKeyRecord& key, std::u16string_view name);
const RegKeyRecord* FindSubkey(const RegKeyRecord& key, std::u16string_view name);
RegKeyRecord* FindSubkey(RegKeyRecord& key, std::u16string_view name);
// The key at `path` below `root` (each element one key name), or null.
const RegKeyRecord* FindKey(const RegKeyRecord& root, const std::vector<std::u16string>& path);
RegKeyRecord* FindKey(RegKeyRecord& root, const std::vector<std::u16string>& path);

// Replaces the data and type of a value of that name, keeping its place and the case of its
// first name, or appends a new value.
void PutValue(RegKeyRecord& key, std::u16string_view name, DWORD type, std::vector<BYTE> data);
// False when there is no such value.
bool RemoveValue(RegKeyRecord& key, std::u16string_view name);
// The subkey of that name, added in its sorted place when missing. References to other
// subkeys of `key` are invalidated when one is added.
RegKeyRecord& AddSubkey(RegKeyRecord& key, std::u16string_view name, bool* created);
// False when there is no such subkey.
bool RemoveSubkey(RegKeyRecord& key, std::u16string_view name);

// Gives every key of `fresh` a last write time: the time of the same key in `previous`
// when its values and the names of its subkeys are unchanged, otherwise `stamp`. With no
// previous tree every key gets `stamp`. Walks the tree without recursing.
void CarryWriteTimes(RegKeyRecord& fresh, const RegKeyRecord* previous, ULONGLONG stamp);

}  // namespace hcy
