#include "tests/devices/pty_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace hcy::test {

PtyDevice::PtyDevice() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    ADD_FAILURE() << "no pseudo terminal available";
    if (master_ >= 0) close(master_);
    master_ = -1;
    return;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    ADD_FAILURE() << "pseudo terminal without a name";
    close(master_);
    master_ = -1;
    return;
  }
  slavePath_ = name;
}

PtyDevice::~PtyDevice() {
  if (master_ >= 0) close(master_);
}

void PtyDevice::Send(const std::string& bytes) const {
  ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string PtyDevice::Receive(size_t count, int timeoutMs) const {
  std::string got;
  while (got.size() < count) {
    struct pollfd watch = {master_, POLLIN, 0};
    if (poll(&watch, 1, timeoutMs) <= 0) break;
    char chunk[256];
    ssize_t n = read(master_, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace hcy::test
