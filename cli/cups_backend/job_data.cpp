/*
 * Delivers a job's bytes block by block from a file or from standard input. The constructor
 * refuses an empty job at once; for standard input it has to read a first block to find out, and
 * Read hands that block out before reading further. `copies` applies to a file only, which is
 * replayed from its start for each copy.
 */
#include "cli/cups_backend/job_data.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cli/cups_backend/backend_error.h"

namespace hcy::cups {
namespace {

constexpr size_t kReadAheadBytes = 1 << 16;

}  // namespace

JobData::JobData(const std::optional<std::string>& file, unsigned copies, int cancelFd) : cancelFd_(cancelFd) {
  if (file) {
    source_ = "the file " + *file;
    fd_ = open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw BackendError(kExitFailed, "cannot read the job's file " + *file + ": " + strerror(errno));
    ownFd_ = true;
    struct stat status = {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
      throw BackendError(kExitFailed, "the job's file " + *file + " is not a regular file");
    }
    if (status.st_size == 0) throw BackendError(kExitFailed, "the job is empty: its file " + *file + " has no byte");
    repeats_ = std::max(copies, 1u);
    // The size is widened to 64 bits before multiplying. A file of 1000 bytes with 3 copies gives
    // 3000; 0 copies count as 1.
    expected_ = static_cast<uint64_t>(status.st_size) * repeats_;
    return;
  }
  source_ = "standard input";
  fd_ = STDIN_FILENO;
  ahead_.resize(kReadAheadBytes);
  bool cancelled = false;
  size_t got = ReadSome(ahead_.data(), ahead_.size(), &cancelled);
  if (cancelled) throw BackendError(kExitFailed, "the job was cancelled before its data came");
  if (got == 0) throw BackendError(kExitFailed, "the job is empty: standard input carried no byte");
  ahead_.resize(got);
}

JobData::~JobData() {
  if (ownFd_) close(fd_);
}

size_t JobData::ReadSome(char* into, size_t size, bool* cancelled) {
  *cancelled = false;
  for (;;) {
    // `ownFd_` also tells a file from standard input. File reads skip the poll, so they never
    // report a cancel.
    if (!ownFd_) {
      // Standard input may be a pipe that stays silent: wait for it or for the cancel.
      pollfd fds[2] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
      int ready = poll(fds, cancelFd_ >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      // Checked before the data, so a cancel wins when both descriptors are ready.
      if (cancelFd_ >= 0 && (fds[1].revents & POLLIN)) {
        *cancelled = true;
        return 0;
      }
    }
    ssize_t got = read(fd_, into, size);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    throw BackendError(kExitFailed, "cannot read the job's data from " + source_ + ": " + strerror(errno));
  }
}

// Returns 0 at the end of all data and nullopt on a cancel. `block` must not be empty, since a
// zero-byte read would pass for the end of a copy.
std::optional<size_t> JobData::Read(std::vector<char>& block) {
  if (!ahead_.empty()) {
    // With 65536 bytes held and a block of 40000, the first call returns 40000, the second 25536,
    // and the third reads the descriptor.
    size_t count = std::min(ahead_.size(), block.size());
    std::copy_n(ahead_.begin(), count, block.begin());
    ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<long>(count));
    return count;
  }
  while (repeatsDone_ < repeats_) {
    bool cancelled = false;
    size_t got = ReadSome(block.data(), block.size(), &cancelled);
    if (cancelled) return std::nullopt;
    if (got > 0) return got;
    // The end of one copy: the next one starts from the file's beginning.
    if (++repeatsDone_ < repeats_ && lseek(fd_, 0, SEEK_SET) != 0) {
      throw BackendError(kExitFailed, "cannot read " + source_ + " again for the next copy: " + strerror(errno));
    }
  }
  return 0;
}

}  // namespace hcy::cups
