#include "ui/job_stream.h"

#include <string.h>

#include <vector>

namespace hcy::ui {

StreamResult ReceiveJobStream(const StreamReader& read, const DataWriter& write) {
  StreamResult result;
  // Held-back tail followed by room for at least one whole read; the buffer is flushed
  // down to the tail only when less than a read's room is left, so each write carries at
  // least kStreamReadBytes and the tail is moved once per such write.
  std::vector<BYTE> buffer(kMaxEndingBytes + 2 * static_cast<size_t>(kStreamReadBytes));
  size_t held = 0;
  for (;;) {
    if (buffer.size() - held < kStreamReadBytes) {
      size_t out = held - kMaxEndingBytes;
      if (!write(buffer.data(), static_cast<DWORD>(out))) {
        result.writeError = GetLastError();
        return result;
      }
      result.dataBytes += out;
      memmove(buffer.data(), buffer.data() + out, kMaxEndingBytes);
      held = kMaxEndingBytes;
    }
    DWORD room = kStreamReadBytes;
    DWORD got = 0;
    if (!read(buffer.data() + held, room, &got)) {
      DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE) result.readError = error == 0 ? static_cast<DWORD>(ERROR_READ_FAULT) : error;
      break;
    }
    held += got;
    result.received += got;
  }
  if (result.readError == 0) {
    result.ending = ClassifyEnding(buffer.data(), held);
  } else {
    result.ending = JobEnding();
    result.ending.dataBytes = held;
  }
  if (result.ending.dataBytes > 0 && !write(buffer.data(), static_cast<DWORD>(result.ending.dataBytes))) {
    result.writeError = GetLastError();
    return result;
  }
  result.dataBytes += result.ending.dataBytes;
  return result;
}

}  // namespace hcy::ui
