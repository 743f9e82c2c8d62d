// A function run on a thread of its own, joined by its starter. The UI program needs one
// helper thread (the connect time-out watch); the toolchains it builds with do not all
// offer std::thread, so this maps to the platform's threads where they do not.
#pragma once

#include <functional>

#include "platform/platform.h"

namespace hcy::ui {

struct BackgroundThread;

// Starts `body` on a new thread. Null with the last error set when no thread can be made;
// `body` then never runs.
BackgroundThread* StartBackgroundThread(std::function<void()> body);

// Waits until the body has returned and frees the thread; null is ignored.
void JoinBackgroundThread(BackgroundThread* thread);

}  // namespace hcy::ui
