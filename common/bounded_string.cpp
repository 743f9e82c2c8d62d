#include "common/bounded_string.h"

namespace {

bool IsValidCapacity(size_t capacity) { return capacity != 0 && capacity <= BOUNDED_MAX_CAPACITY; }

// Copies into `room` characters at `destination`; the caller has validated both pointers
// and that room >= 1.
HRESULT CopyIntoRoom(LPWSTR destination, size_t room, LPCWSTR source) {
  size_t takeable = BOUNDED_MAX_SOURCE_LENGTH;
  while (room != 0 && takeable != 0 && *source != 0) {
    *destination++ = *source++;
    --room;
    --takeable;
  }
  if (room == 0) {
    // Every character of room was used: the last one gives way to the terminator.
    destination[-1] = 0;
    return STRSAFE_E_INSUFFICIENT_BUFFER;
  }
  *destination = 0;
  return S_OK;
}

}  // namespace

HRESULT BoundedCopy(LPWSTR destination, size_t capacity, LPCWSTR source) {
  if (!IsValidCapacity(capacity) || destination == nullptr || source == nullptr) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return CopyIntoRoom(destination, capacity, source);
}

HRESULT BoundedCopyBytes(LPWSTR destination, size_t capacityBytes, LPCWSTR source) {
  return BoundedCopy(destination, capacityBytes / sizeof(WCHAR), source);
}

HRESULT BoundedConcat(LPWSTR destination, size_t capacity, LPCWSTR source) {
  if (!IsValidCapacity(capacity) || destination == nullptr || source == nullptr) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  DWORD length = 0;
  HRESULT measured = BoundedLength(destination, capacity, &length);
  if (measured != S_OK) {
    return measured;
  }
  return CopyIntoRoom(destination + length, capacity - length, source);
}

HRESULT BoundedLength(LPCWSTR text, size_t maxChars, DWORD* length) {
  if (length != nullptr) {
    *length = 0;
  }
  if (text == nullptr || maxChars == 0 || maxChars > BOUNDED_MAX_CAPACITY) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  for (size_t count = 0; count < maxChars; ++count) {
    if (text[count] == 0) {
      if (length != nullptr) {
        *length = static_cast<DWORD>(count);
      }
      return S_OK;
    }
  }
  return STRSAFE_E_INVALID_PARAMETER;
}

DWORD JoinStringsV(LPWSTR destination, size_t capacity, va_list strings) {
  if (destination == nullptr || capacity == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  size_t room = capacity - 1;
  size_t used = 0;
  for (LPCWSTR part = va_arg(strings, LPCWSTR); part != nullptr; part = va_arg(strings, LPCWSTR)) {
    for (; *part != 0; ++part) {
      if (room == 0) {
        destination[0] = 0;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return ERROR_BUFFER_OVERFLOW;
      }
      destination[used++] = *part;
      --room;
    }
  }
  destination[used] = 0;
  return ERROR_SUCCESS;
}

DWORD JoinStrings(LPWSTR destination, size_t capacity, ...) {
  va_list strings;
  va_start(strings, capacity);
  DWORD result = JoinStringsV(destination, capacity, strings);
  va_end(strings);
  return result;
}
