#include "platform/posix/core/handle_table.h"

#include <mutex>
#include <unordered_map>

namespace hcy {
namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
  // Handle values are multiples of 4 as on Windows; they start well above the small
  // integers and the predefined registry keys' range is never reached.
  uintptr_t next = 0x1000;
};

Table& GetTable() {
  static Table* table = new Table();  // never destroyed: handles may be closed during exit
  return *table;
}

}  // namespace

HANDLE HandleInsert(std::shared_ptr<HandleObject> object) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  if (table.next >= 0x7FFFFFF0u) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  uintptr_t value = table.next;
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> HandleGetAny(HANDLE handle) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> HandleGet(HANDLE handle, HandleKind kind) {
  auto object = HandleGetAny(handle);
  return object && object->kind == kind ? object : nullptr;
}

std::shared_ptr<HandleObject> HandleRemoveAny(HANDLE handle) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  auto object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

std::shared_ptr<HandleObject> HandleRemove(HANDLE handle, HandleKind kind) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == table.objects.end() || it->second->kind != kind) return nullptr;
  auto object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

void HandleCloseAllForRootChange() {
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> closing;
  {
    Table& table = GetTable();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.objects.begin(); it != table.objects.end();) {
      if (it->second->kind == HandleKind::Module) {
        ++it;
      } else {
        closing.insert(std::move(*it));
        it = table.objects.erase(it);
      }
    }
  }
  for (auto& entry : closing) entry.second->Close();
}

}  // namespace hcy

extern "C" BOOL WINAPI CloseHandle(HANDLE handle) {
  auto object = hcy::HandleGetAny(handle);
  // Registry keys and modules have calls of their own and are not closed here.
  if (!object || object->kind == hcy::HandleKind::Key || object->kind == hcy::HandleKind::Module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object = hcy::HandleRemoveAny(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD error = object->Close();
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
