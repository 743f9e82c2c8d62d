// Replacing a whole file so that it survives both a killed writer and a power loss: the
// content goes to a temporary file beside it, which is flushed to disk, renamed over the
// file, and the folder flushed after, so the file is always the old version or the new
// one, whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace hcy {

// Replaces `target` in `folder` by a file holding `content` with exactly `mode`. The
// temporary is `folder`/`temporaryPrefix` followed by six characters of the host's choosing;
// it is removed again when a step fails, and only a killed writer leaves it behind.
// 0, or the errno value of the failed step (kWroteNothing from WriteAll). With `kept`, the
// new file stays open for the caller in *kept (-1 on failure); else it is closed.
int ReplaceFileDurably(const std::string& folder, std::string_view temporaryPrefix, const std::string& target,
                       std::string_view content, mode_t mode, int* kept = nullptr);

}  // namespace hcy
