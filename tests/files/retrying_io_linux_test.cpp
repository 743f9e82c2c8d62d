// The host calls that never report EINTR: a call interrupted by signals again and again
// still ends with its result, and whole-buffer writes and reads go on past partial ones.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/posix/files/retrying_io.h"

namespace hcy::test {
namespace {

void Ignore(int) {}

// A handler installed without SA_RESTART, so a blocked call fails with EINTR.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = Ignore;
    sigaction(SIGUSR1, &action, &previous_);
  }
  ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

TEST(RetryingIoTest, ABlockedReadInterruptedBySignalsEndsWithTheData) {
  InterruptingSignal signal;
  Pipe pipe;
  std::atomic<bool> started = false;
  ssize_t got = 0;
  int error = 0;
  char byte = 0;
  std::thread reader([&] {
    started = true;
    got = ReadRetrying(pipe.fds[0], &byte, 1);
    error = got < 0 ? errno : 0;
  });
  while (!started) std::this_thread::yield();
  // Signals until the reader is surely blocked in read, then the byte.
  for (int i = 0; i < 20; ++i) {
    pthread_kill(reader.native_handle(), SIGUSR1);
    usleep(1000);
  }
  ASSERT_EQ(write(pipe.fds[1], "x", 1), 1);
  reader.join();
  EXPECT_EQ(got, 1) << "errno " << error;
  EXPECT_EQ(byte, 'x');
}

TEST(RetryingIoTest, WholeBuffersPassThroughAPipeInPartialSteps) {
  Pipe pipe;
  std::string sent(1 << 20, '\0');  // far more than a pipe holds at once
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  int readError = -1;
  std::string received;
  std::thread reader([&] { readError = ReadToEnd(pipe.fds[0], &received); });
  size_t written = 0;
  EXPECT_EQ(WriteAll(pipe.fds[1], sent.data(), sent.size(), &written), 0);
  EXPECT_EQ(written, sent.size());
  close(pipe.fds[1]);
  pipe.fds[1] = -1;
  reader.join();
  EXPECT_EQ(readError, 0);
  EXPECT_EQ(received, sent);
}

TEST(RetryingIoTest, FailuresGiveTheirErrno) {
  Pipe pipe;
  char byte = 0;
  size_t written = 1;
  EXPECT_EQ(WriteAll(pipe.fds[0], "x", 1, &written), EBADF);  // the read end
  EXPECT_EQ(written, 0u);
  std::string text = "old";
  EXPECT_EQ(ReadToEnd(pipe.fds[1], &text), EBADF);
  EXPECT_EQ(ReadRetrying(-1, &byte, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(FlockRetrying(-1, LOCK_SH), EBADF);
  EXPECT_EQ(OpenRetrying("/nonexistent-folder/file", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace hcy::test
