// The process's one table of handles. Every object the layer hands out as a HANDLE (files,
// pipe ends, mutexes, sections, tokens, processes, search handles, registry keys, modules)
// is a small record here. A handle value is never reused while the process runs, so a stale
// handle is reported as invalid instead of reaching a newer object.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace hcy {

enum class HandleKind { File, Pipe, Mutex, Section, Token, Process, Thread, Find, Key, Module, Event, Other };

// Base of every object kept in the table. `Close` runs once, when the handle is closed;
// the object itself lives until the last reference taken by HandleGet is dropped.
struct HandleObject {
  explicit HandleObject(HandleKind k) : kind(k) {}
  virtual ~HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;
  // Releases what the handle holds. Returns a Win32 error code (0 on success).
  virtual DWORD Close() { return ERROR_SUCCESS; }
  // Waits until the object is signalled (WaitForSingleObject). Objects that cannot be
  // waited on fail with ERROR_INVALID_HANDLE, as on Windows.
  virtual DWORD Wait(DWORD /*milliseconds*/) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const HandleKind kind;
};

// Adds an object and returns its new handle, or null when the table is full
// (ERROR_NOT_ENOUGH_MEMORY set).
HANDLE HandleInsert(std::shared_ptr<HandleObject> object);
// The object behind a handle when it is open and of the given kind; otherwise null.
std::shared_ptr<HandleObject> HandleGet(HANDLE handle, HandleKind kind);
std::shared_ptr<HandleObject> HandleGetAny(HANDLE handle);
// Removes the handle from the table and returns its object (null when not open or of
// another kind). The caller closes it.
std::shared_ptr<HandleObject> HandleRemove(HANDLE handle, HandleKind kind);
std::shared_ptr<HandleObject> HandleRemoveAny(HANDLE handle);

template <typename T>
std::shared_ptr<T> HandleGetAs(HANDLE handle, HandleKind kind) {
  return std::static_pointer_cast<T>(HandleGet(handle, kind));
}

// Drops every handle (and its object) that belongs to the previous machine root; called
// when a process switches roots.
void HandleCloseAllForRootChange();

}  // namespace hcy
