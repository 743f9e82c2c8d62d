#include "common/bounded_format.h"

#include "common/format_engine.h"

namespace {

// Terminates what the engine wrote and turns its outcome into the result code. On any
// outcome but a complete text the terminator also stands at index capacity - 1.
template <typename CharT>
HRESULT Finish(CharT* destination, size_t capacity, FormatOutcome outcome, size_t written) {
  destination[written] = 0;
  if (outcome == FORMAT_COMPLETE) {
    return S_OK;
  }
  destination[capacity - 1] = 0;
  return STRSAFE_E_INSUFFICIENT_BUFFER;
}

bool IsValidRequest(const void* destination, size_t capacity, const void* format) {
  return destination != nullptr && format != nullptr && capacity != 0 &&
         capacity <= BOUNDED_MAX_CAPACITY;
}

}  // namespace

HRESULT BoundedFormatV(LPWSTR destination, size_t capacity, LPCWSTR format, va_list args) {
  if (!IsValidRequest(destination, capacity, format)) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  size_t written = 0;
  FormatOutcome outcome = FormatWideText(destination, capacity - 1, format, args, &written);
  return Finish(destination, capacity, outcome, written);
}

HRESULT BoundedFormat(LPWSTR destination, size_t capacity, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT result = BoundedFormatV(destination, capacity, format, args);
  va_end(args);
  return result;
}

HRESULT BoundedFormatBytesV(LPWSTR destination, size_t capacityBytes, LPCWSTR format,
                            va_list args) {
  return BoundedFormatV(destination, capacityBytes / sizeof(WCHAR), format, args);
}

HRESULT BoundedFormatBytes(LPWSTR destination, size_t capacityBytes, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT result = BoundedFormatBytesV(destination, capacityBytes, format, args);
  va_end(args);
  return result;
}

HRESULT BoundedFormatNarrowV(LPSTR destination, size_t capacity, LPCSTR format, va_list args) {
  if (!IsValidRequest(destination, capacity, format)) {
    return STRSAFE_E_INVALID_PARAMETER;
  }
  size_t written = 0;
  FormatOutcome outcome = FormatNarrowText(destination, capacity - 1, format, args, &written);
  return Finish(destination, capacity, outcome, written);
}

HRESULT BoundedFormatNarrow(LPSTR destination, size_t capacity, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  HRESULT result = BoundedFormatNarrowV(destination, capacity, format, args);
  va_end(args);
  return result;
}
