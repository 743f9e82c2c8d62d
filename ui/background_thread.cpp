#include "ui/background_thread.h"

#include <new>
#include <utility>

#if defined(_WIN32)

namespace hcy::ui {

struct BackgroundThread {
  std::function<void()> body;
  HANDLE handle = nullptr;
};

namespace {

DWORD WINAPI RunBody(LPVOID parameter) {
  static_cast<BackgroundThread*>(parameter)->body();
  return 0;
}

}  // namespace

BackgroundThread* StartBackgroundThread(std::function<void()> body) {
  BackgroundThread* thread = new (std::nothrow) BackgroundThread();
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  thread->body = std::move(body);
  thread->handle = CreateThread(nullptr, 0, RunBody, thread, 0, nullptr);
  if (thread->handle == nullptr) {
    DWORD error = GetLastError();
    delete thread;
    SetLastError(error);
    return nullptr;
  }
  return thread;
}

void JoinBackgroundThread(BackgroundThread* thread) {
  if (thread == nullptr) return;
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

}  // namespace hcy::ui

#else

#include <system_error>
#include <thread>

namespace hcy::ui {

struct BackgroundThread {
  std::thread thread;
};

BackgroundThread* StartBackgroundThread(std::function<void()> body) {
  BackgroundThread* thread = new (std::nothrow) BackgroundThread();
  if (thread == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    thread->thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    delete thread;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return thread;
}

void JoinBackgroundThread(BackgroundThread* thread) {
  if (thread == nullptr) return;
  thread->thread.join();
  delete thread;
}

}  // namespace hcy::ui

#endif
